// Awaiting real children on an Asio runtime through their pidfds.
#include "platform/async_child.h"

#include <signal.h>

#include <chrono>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace hx::platform {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Runs one coroutine to completion on its own fresh io_context and returns its value through the
// future. If the coroutine throws, future.get rethrows the exception here, so each wait in a test
// runs on a separate runtime.
template <class T>
T run(asio::awaitable<T> work) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(work), asio::use_future);
  io.run();
  return future.get();
}

// Starts /bin/sh with the given arguments. A spawn error is recorded as a test failure, along with
// the error text.
Child start(std::vector<std::string> args) {
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = std::move(args);
  auto child = Child::spawn(options);
  EXPECT_TRUE(child) << (child ? "" : child.error());
  return std::move(*child);
}

TEST(AsyncChild, WaitGivesTheExitCode) {
  Child child = start({"-c", "exit 7"});
  auto status = run(async_wait(child));
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->code, 7);
  EXPECT_EQ(status->signal, 0);
}

TEST(AsyncChild, LimitPassesWhileTheChildRunsThenKillEndsIt) {
  Child child = start({"-c", "sleep 30"});
  // A 100 ms limit on a child still sleeping gives a successful result holding false: the limit
  // passed before the child exited.
  auto early = run(async_wait_exited(child, 100ms));
  ASSERT_TRUE(early);
  EXPECT_FALSE(*early);
  // Still unreaped: the handle can still signal its group.
  ASSERT_TRUE(child.kill());
  auto ended = run(async_wait_exited(child, 10s));
  ASSERT_TRUE(ended);
  EXPECT_TRUE(*ended);
  // After the bounded wait sees the exit, try_wait reaps the child. A child ended by a signal has
  // no exit code, only the signal number.
  auto status = child.try_wait();
  ASSERT_TRUE(status && status->has_value());
  EXPECT_FALSE((*status)->code.has_value());
  EXPECT_EQ((*status)->signal, SIGKILL);
}

TEST(AsyncChild, ManyChildrenAwaitedTogether) {
  asio::io_context io;
  std::vector<Child> children;
  for (int i = 0; i < 8; ++i) children.push_back(start({"-c", "exit " + std::to_string(i)}));
  std::vector<std::future<Result<ExitStatus>>> futures;
  // All eight waits are spawned before the single run, so they are awaited together on one
  // context. Each future's index matches the code of the child it waits for: child 5 runs "exit
  // 5".
  for (auto& c : children) futures.push_back(asio::co_spawn(io, async_wait(c), asio::use_future));
  io.run();
  for (int i = 0; i < 8; ++i) {
    auto status = futures[i].get();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, i);
  }
}

}  // namespace
}  // namespace hx::platform
