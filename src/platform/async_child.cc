/*
 * Awaits a child process's end on an asio executor without blocking the thread. With a pidfd, a
 * duplicate is watched for readability, which the kernel signals when the process exits, and is
 * optionally raced against a timer; without one, try_wait is polled every 20 ms. async_wait_exited
 * answers true once the child has ended and false when the limit passes first; async_wait waits
 * without a limit, then calls wait for the exit status.
 */
#include "platform/async_child.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace hx::platform {

namespace asio = boost::asio;

namespace {

// Where the kernel gives no pidfd, the status is polled at this pace instead.
constexpr std::chrono::milliseconds kPollStep{20};

asio::awaitable<Result<bool>> poll_exited(Child& child,
                                          std::optional<std::chrono::steady_clock::duration> limit) {
  auto executor = co_await asio::this_coro::executor;
  // No limit means time_point::max, so the loop ends only when the child ends or try_wait fails.
  const auto until =
      limit ? std::chrono::steady_clock::now() + *limit : std::chrono::steady_clock::time_point::max();
  asio::steady_timer timer(executor);
  while (true) {
    // try_wait reaps, which is fine: a reaped child keeps its status in the handle.
    auto status = child.try_wait();
    if (!status) co_return fail(status.error());
    if (status->has_value()) co_return true;
    if (std::chrono::steady_clock::now() >= until) co_return false;
    timer.expires_after(kPollStep);
    boost::system::error_code ec;
    // An error from the timer wait is caught in ec and not acted on; the loop just checks the
    // child again.
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace

asio::awaitable<Result<bool>> async_wait_exited(Child& child,
                                                std::optional<std::chrono::steady_clock::duration> limit) {
  using namespace asio::experimental::awaitable_operators;
  if (!child.valid()) co_return fail("no process");
  // A negative pidfd means the handle has none, so status polling takes over.
  if (child.pidfd() < 0) co_return co_await poll_exited(child, limit);
  // The descriptor object owns a duplicate, so the handle's pidfd stays the handle's.
  const int fd = ::fcntl(child.pidfd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) co_return fail(fmt::format("dup: {}", std::strerror(errno)));
  auto executor = co_await asio::this_coro::executor;
  // The stream_descriptor owns the duplicate and closes it when the coroutine returns.
  asio::posix::stream_descriptor readiness(executor, fd);
  boost::system::error_code ec;
  if (!limit) {
    co_await readiness.async_wait(asio::posix::stream_descriptor::wait_read,
                                  asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail("waiting for the process failed: " + ec.message());
    co_return true;
  }
  // With a limit of 2 s, whichever of readiness and the timer completes first wins and the other
  // is cancelled; variant index 1 is the timer.
  asio::steady_timer timer(executor, *limit);
  boost::system::error_code timer_ec;
  auto outcome = co_await (readiness.async_wait(asio::posix::stream_descriptor::wait_read,
                                                asio::redirect_error(asio::use_awaitable, ec)) ||
                           timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_ec)));
  // The timer winning means the limit passed before the process ended, which is false rather than
  // an error.
  if (outcome.index() == 1) co_return false;
  if (ec) co_return fail("waiting for the process failed: " + ec.message());
  co_return true;
}

asio::awaitable<Result<ExitStatus>> async_wait(Child& child) {
  // No limit is passed, so this waits until the child ends or the wait fails.
  auto ended = co_await async_wait_exited(child);
  if (!ended) co_return fail(ended.error());
  // The child has ended, so this reaps without blocking.
  auto status = child.wait();
  if (!status) co_return fail(status.error());
  co_return *status;
}

}  // namespace hx::platform
