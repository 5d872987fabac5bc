#include "auth_proxy/test_hooks.h"

#ifdef HALVANTH_TEST_HOOKS
#include <atomic>
#include <limits>
#include <new>
#include <stdexcept>

namespace hx::auth_proxy::test_hooks {
namespace {

std::atomic<bool> forward_throws{false};
std::atomic<std::size_t> body_storage_cap{std::numeric_limits<std::size_t>::max()};

}  // namespace

void throw_in_next_forward() { forward_throws = true; }

void before_forward() {
  if (forward_throws.exchange(false)) throw std::runtime_error("forward failed on purpose");
}

void cap_body_storage(std::optional<std::size_t> bytes) {
  body_storage_cap = bytes.value_or(std::numeric_limits<std::size_t>::max());
}

void before_body_storage(std::size_t bytes) {
  if (bytes > body_storage_cap) throw std::bad_alloc();
}

}  // namespace hx::auth_proxy::test_hooks
#endif
