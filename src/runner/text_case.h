#pragma once
// Full Unicode lower-casing, independent of the process's locale.
#include <string>
#include <string_view>

namespace hx::runner {

// Invalid UTF-8 bytes are kept as they are.
std::string lower_full(std::string_view text);

}  // namespace hx::runner
