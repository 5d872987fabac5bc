#pragma once
// Small text helpers for values read from outside (environment, files): UTF-8 validity and
// trimming of the Unicode white-space characters.
#include <optional>
#include <string>
#include <string_view>

namespace hx::shell {

// `text` without the Unicode White_Space characters at both ends. `text` must be valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

// The variable's value when it is set and valid UTF-8 (an empty value included), else none.
std::optional<std::string> utf8_env(const char* name);

}  // namespace hx::shell
