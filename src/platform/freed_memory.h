#pragma once
// Memory the process frees, given back to the system. glibc serves an allocation of at least
// its mapping threshold from pages of its own, unmapped when it is freed, and everything smaller
// from heaps that keep their pages for later allocations. The threshold starts at 128 KiB but
// rises to the size of every such block freed, up to 32 MiB: after a few large bodies the
// later ones come from the heaps, and their pages stay with the process once freed.
#include <cstddef>

#include "platform/result.h"

namespace hx::platform {

// glibc's starting threshold, kept.
inline constexpr std::size_t kMappedAllocation = 128 * 1024;

// From here on, every allocation of kMappedAllocation bytes or more gets pages of its own,
// whatever is freed. Fails when the allocator does not take the setting (AddressSanitizer's
// does not).
Result<void> map_large_allocations();

}  // namespace hx::platform
