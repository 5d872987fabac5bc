#include "platform/descriptor_limit.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace hx::platform {
namespace {

// Read between fork and exec, where only lock-free atomics are safe to look at.
std::atomic<bool> g_kept{false};
std::atomic<rlim_t> g_started_soft{0};
static_assert(std::atomic<rlim_t>::is_always_lock_free);

}  // namespace

Result<void> raise_descriptor_limit() {
  rlimit now{};
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0) {
    return fail(std::string("descriptor limit: ") + std::strerror(errno));
  }
  if (g_kept.load(std::memory_order_acquire) && now.rlim_cur == now.rlim_max) return {};
  // Kept before the raise, so a child forked meanwhile already finds it.
  g_started_soft.store(now.rlim_cur, std::memory_order_relaxed);
  g_kept.store(true, std::memory_order_release);
  if (now.rlim_cur == now.rlim_max) return {};
  const rlimit raised{now.rlim_max, now.rlim_max};
  if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
    return fail(std::string("descriptor limit: ") + std::strerror(errno));
  }
  return {};
}

void restore_descriptor_limit() noexcept {
  if (!g_kept.load(std::memory_order_acquire)) return;
  rlimit now{};
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0) return;
  // A soft limit may always be lowered; one above a hard limit lowered since could not be set.
  const rlim_t soft = std::min(g_started_soft.load(std::memory_order_relaxed), now.rlim_max);
  if (soft == now.rlim_cur) return;
  const rlimit back{soft, now.rlim_max};
  (void)::setrlimit(RLIMIT_NOFILE, &back);
}

}  // namespace hx::platform
