#pragma once
// Blocking file and directory work runs on a pool of its own, never on the runtime's threads. An
// in-order handler co_awaits the result, so the connection still delivers events one by one
// while the reader threads stay free (pings keep being answered).
//
//   auto text = co_await run_blocking([path] { return read_all(path); });
//
// Don't capture the RunnerState in the work: the state must not die on a pool thread.
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace hx::runner {

namespace asio = boost::asio;

// The process-wide blocking pool (never destroyed: work may still run at exit).
asio::thread_pool& blocking_pool();

template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(F work) {
  using R = std::invoke_result_t<F&>;
  co_return co_await asio::co_spawn(
      blocking_pool().get_executor(),
      [work = std::move(work)]() mutable -> asio::awaitable<R> { co_return work(); },
      asio::use_awaitable);
}

}  // namespace hx::runner
