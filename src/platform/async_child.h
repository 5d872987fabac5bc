#pragma once
// Waiting for a child process without tying up a thread: the child's pidfd turns "the
// child ended" into readiness that the Asio runtime awaits beside timers and pipes.
// Reaping stays with the Child handle (it waits for its own pid only).
#include <chrono>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "platform/process.h"
#include "platform/result.h"

namespace hx::platform {

// Completes once the child has ended, without reaping it. With a limit, the answer is
// false when the limit passed first. A child already reaped counts as ended.
boost::asio::awaitable<Result<bool>> async_wait_exited(
    Child& child, std::optional<std::chrono::steady_clock::duration> limit = std::nullopt);

// Awaits the child's end and reaps it.
boost::asio::awaitable<Result<ExitStatus>> async_wait(Child& child);

}  // namespace hx::platform
