#pragma once
// Environment variables read as text.
#include <optional>
#include <string>

namespace hx::platform {

// The variable's value when it is set and valid UTF-8 (an empty value included), else none.
std::optional<std::string> utf8_env(const char* name);

}  // namespace hx::platform
