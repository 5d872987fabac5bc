#pragma once
// Small text helpers for values read from outside: an environment variable that must be UTF-8.
#include <optional>
#include <string>

namespace hx::shell {

// The variable's value when it is set and valid UTF-8 (an empty value included), else none.
std::optional<std::string> utf8_env(const char* name);

}  // namespace hx::shell
