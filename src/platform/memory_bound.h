#pragma once
// How much memory this process could ever hold at once.
#include <cstdint>

namespace hx::platform {

// The machine's memory and swap together, or the process's address-space or data limit when
// one is lower; what lies beyond can never be held, whatever is freed meanwhile.
std::uint64_t memory_bound();

}  // namespace hx::platform
