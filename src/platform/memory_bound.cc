/*
 * Bounds memory by physical RAM plus swap, lowered by any finite address-space or data limit.
 */
#include "platform/memory_bound.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <limits>

namespace hx::platform {

std::uint64_t memory_bound() {
  std::uint64_t bound = std::numeric_limits<std::uint64_t>::max();
  struct sysinfo info {};
  if (::sysinfo(&info) == 0) {
    // mem_unit scales the counts, and 0 is taken as 1. Example: 2,000,000 units of RAM plus swap
    // at 4,096 bytes give 8,192,000,000.
    bound = (static_cast<std::uint64_t>(info.totalram) + info.totalswap) *
            std::max<std::uint64_t>(info.mem_unit, 1);
  }
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      bound = std::min<std::uint64_t>(bound, limit.rlim_cur);
    }
  }
  return bound;
}

}  // namespace hx::platform
