#pragma once
// Blocking file and directory work runs on a pool of its own, never on the runtime's threads. An
// in-order handler co_awaits the result, so the connection still delivers events one by one
// while the reader threads stay free (pings keep being answered).
//
//   auto work = [path] { return read_all(path); };
//   auto text = co_await run_blocking(std::move(work));
//
// Build the lambda in a statement of its own: g++ 12 destroys a lambda temporary (with
// captures) that stands inside a co_await expression twice.
//
// Don't capture the RunnerState in the work: the state must not die on a pool thread.
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace hx::runner {

namespace asio = boost::asio;

// The process-wide blocking pool (never destroyed: work may still run at exit).
asio::thread_pool& blocking_pool();

// The work is taken by reference: the caller's object outlives the wait.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(F&& work) {
  using R = std::invoke_result_t<F&>;
  // The work and its outcome stay in this frame, which waits until the pool hands back.
  std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
  std::exception_ptr error;
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [&](auto handler) {
        asio::post(blocking_pool(), [&, handler = std::move(handler)]() mutable {
          try {
            if constexpr (std::is_void_v<R>) {
              work();
            } else {
              result.emplace(work());
            }
          } catch (...) {
            error = std::current_exception();
          }
          auto back = asio::get_associated_executor(handler);
          asio::post(back, std::move(handler));
        });
      },
      asio::use_awaitable);
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

}  // namespace hx::runner
