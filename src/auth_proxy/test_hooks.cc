/*
 * Fault-injection switches for tests, compiled only when HALVANTH_TEST_HOOKS is defined. A test
 * arms a fault through one setter, and the serving code trips it at the matching point by calling
 * a before_ hook or next_accept_fault. Because these calls come from other threads, the armed
 * state lives in atomics or under a mutex. A count of coroutines waiting for room, paired with a
 * condition variable, lets a test block until one is waiting.
 */
#include "auth_proxy/test_hooks.h"

#ifdef HALVANTH_TEST_HOOKS
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>

#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace hx::auth_proxy::test_hooks {
namespace {

std::atomic<bool> forward_throws{false};
std::atomic<std::size_t> body_storage_cap{std::numeric_limits<std::size_t>::max()};
std::atomic<StorageFault> answer_storage_fault{StorageFault::none};
std::mutex accept_faults_mu;
std::deque<AcceptFault> accept_faults;  // guarded by accept_faults_mu
std::mutex room_mu;
std::condition_variable room_cv;
int waiting_for_room = 0;  // guarded by room_mu

}  // namespace

void throw_in_next_forward() { forward_throws = true; }

void before_forward() {
  // The exchange disarms the switch as it fires, so each arming fails exactly one forward.
  if (forward_throws.exchange(false)) throw std::runtime_error("forward failed on purpose");
}

void cap_body_storage(std::optional<std::size_t> bytes) {
  body_storage_cap = bytes.value_or(std::numeric_limits<std::size_t>::max());
}

void before_body_storage(std::size_t bytes) {
  if (bytes > body_storage_cap) throw std::bad_alloc();
}

void fail_next_answer_storage(StorageFault where) { answer_storage_fault = where; }

void before_answer_storage(StorageFault here) {
  // Fires only when the armed point matches this one, and disarms it in the same step.
  if (answer_storage_fault.compare_exchange_strong(here, StorageFault::none)) throw std::bad_alloc();
}

void inject_accept_faults(std::vector<AcceptFault> faults) {
  const std::lock_guard held(accept_faults_mu);
  accept_faults.assign(faults.begin(), faults.end());
}

AcceptFault next_accept_fault() {
  const std::lock_guard held(accept_faults_mu);
  if (accept_faults.empty()) return AcceptFault::none;
  const AcceptFault fault = accept_faults.front();
  accept_faults.pop_front();
  return fault;
}

boost::asio::awaitable<void> throw_from_a_handler() {
  namespace asio = boost::asio;
  co_await asio::async_compose<decltype(asio::use_awaitable), void()>(
      [posted = false](auto& self) mutable {
        // This second run comes from the posted handler, so the exception leaves an Asio handler
        // rather than the coroutine body.
        if (posted) throw std::bad_alloc();
        posted = true;
        asio::post(std::move(self));
      },
      asio::use_awaitable);
}

WaitingForRoom::WaitingForRoom() {
  {
    const std::lock_guard held(room_mu);
    ++waiting_for_room;
  }
  room_cv.notify_all();
}

WaitingForRoom::~WaitingForRoom() {
  const std::lock_guard held(room_mu);
  --waiting_for_room;
}

bool await_waiting_for_room(std::chrono::milliseconds limit) {
  std::unique_lock held(room_mu);
  // False when the limit passes with no waiter.
  return room_cv.wait_for(held, limit, [] { return waiting_for_room > 0; });
}

}  // namespace hx::auth_proxy::test_hooks
#endif
