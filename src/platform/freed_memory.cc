#include "platform/freed_memory.h"

#include <malloc.h>

namespace hx::platform {

Result<void> map_large_allocations() {
  // A threshold set explicitly also stops glibc from moving it (and its trim threshold).
  if (::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedAllocation)) != 1) {
    return fail("the allocator keeps its own threshold for mapping large blocks");
  }
  return {};
}

}  // namespace hx::platform
