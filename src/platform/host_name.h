#pragma once
// This machine's network name.
#include <optional>
#include <string>

namespace hx::platform {

// gethostname(); none when it fails.
std::optional<std::string> host_name();

}  // namespace hx::platform
