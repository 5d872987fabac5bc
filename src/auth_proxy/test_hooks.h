#pragma once
// Test builds only: faults the proxy's tests cause on purpose where nothing else can cause them.
#ifdef HALVANTH_TEST_HOOKS
#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace hx::auth_proxy::test_hooks {

// The next forward throws on the forwarding thread instead of sending anything.
void throw_in_next_forward();
// Called by the forwarding thread before each forward; throws once after the call above.
void before_forward();

// A request body cannot get storage beyond `bytes` (nullopt: as much as the process can).
void cap_body_storage(std::optional<std::size_t> bytes);
// Called before a body adds a block, with what its blocks would hold then together; throws
// std::bad_alloc beyond the cap.
void before_body_storage(std::size_t bytes);

// Where storing an upstream answer fails: nowhere, in its head (its Content-Type) or its body.
enum class StorageFault { none, head, body };
// The next answer that arrives cannot be stored where named, as when an allocation fails there;
// the fault is used up then.
void fail_next_answer_storage(StorageFault where);
// Called where an answer's storage grows; throws std::bad_alloc once after the call above.
void before_answer_storage(StorageFault here);

// Faults the accept loop meets, one at the start of each of its next rounds, in order: an
// accept error in place of the accept, an exception in the loop (in its coroutine, or in a
// handler of its operation, as an allocation inside Asio's accept throws), or an exception in the
// connection accepted in that round (in its coroutine, or in a handler of one of its operations,
// as an allocation inside a Beast read throws).
enum class AcceptFault {
  none,
  no_buffers,
  no_memory,
  throw_in_loop,
  throw_in_accept_handler,  // in a handler of the loop's own operation
  throw_in_connection,
  throw_in_handler,
};
void inject_accept_faults(std::vector<AcceptFault> faults);
// The fault of the accept loop's next round (none when no more were injected).
AcceptFault next_accept_fault();
// Throws std::bad_alloc from a handler of an operation of its own, outside the awaiting
// coroutine's code.
boost::asio::awaitable<void> throw_from_a_handler();

// Accepting waits for room among the held connections while one of these lives.
class WaitingForRoom {
 public:
  WaitingForRoom();
  ~WaitingForRoom();
  WaitingForRoom(const WaitingForRoom&) = delete;
  WaitingForRoom& operator=(const WaitingForRoom&) = delete;
};
// Waits until accepting waits for room, at most `limit`; false when it did not.
bool await_waiting_for_room(std::chrono::milliseconds limit);

}  // namespace hx::auth_proxy::test_hooks
#endif
