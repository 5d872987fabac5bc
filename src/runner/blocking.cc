/*
 * Gives the process-wide blocking pool, created on first use, never freed.
 */
#include "runner/blocking.h"

#include "runner/constants.h"

namespace hx::runner {

asio::thread_pool& blocking_pool() {
  static auto* pool = new asio::thread_pool(BLOCKING_THREADS);
  return *pool;
}

}  // namespace hx::runner
