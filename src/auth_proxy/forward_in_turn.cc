#include "auth_proxy/forward_in_turn.h"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "auth_proxy/test_hooks.h"

namespace hx::auth_proxy {
namespace {

namespace asio = boost::asio;

struct Initiation {
  template <class Handler>
  void operator()(Handler handler, const asio::any_io_executor& forwarding,
                  std::function<PageAnswer()> forward) const {
    // The waiting connection's context keeps running until the answer is back.
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    // A plain handler, not a coroutine of the forwarding context: its answer goes straight to
    // the connection instead of waiting behind the forwards queued meanwhile.
    asio::post(forwarding, [handler = std::move(handler), work = std::move(work),
                            forward = std::move(forward)]() mutable {
      std::exception_ptr error;
      PageAnswer answer;
      try {
#ifdef HALVANTH_TEST_HOOKS
        test_hooks::before_forward();
#endif
        answer = forward();
      } catch (...) {
        error = std::current_exception();
      }
      try {
        asio::post(work.get_executor(),
                   [handler = std::move(handler), error, answer = std::move(answer)]() mutable {
                     std::move(handler)(error, std::move(answer));
                   });
      } catch (...) {
        // Out of memory even for the hand-back. The handler is dropped here, and Asio posts the
        // unwinding of the waiting coroutine to its context; if that post fails too, the
        // program ends inside the handler's destructor. Running out of memory ends the app in
        // GLib anyway.
      }
      work.reset();
    });
  }
};

}  // namespace

asio::awaitable<std::tuple<std::exception_ptr, PageAnswer>> forward_in_turn(
    const asio::any_io_executor& forwarding, std::function<PageAnswer()> forward) {
  auto token = asio::as_tuple(asio::use_awaitable);
  co_return co_await asio::async_initiate<decltype(token), void(std::exception_ptr, PageAnswer)>(
      Initiation{}, token, forwarding, std::move(forward));
}

}  // namespace hx::auth_proxy
