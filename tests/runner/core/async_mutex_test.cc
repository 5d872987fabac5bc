#include "runner/async_mutex.h"

#include <atomic>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "runner/core/fixture.h"

namespace hx::runner {
namespace {

TEST(AsyncMutex, ExcludesAcrossThreadsAndSuspensions) {
  test::Runtime rt;
  Guarded<int> counter{0};
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  auto worker = [&]() -> asio::awaitable<int> {
    for (int i = 0; i < 200; ++i) {
      auto held = co_await counter.lock();
      if (inside.fetch_add(1) != 0) ++overlaps;
      const int before = *held;
      if (i % 50 == 0) {  // hold it across a real suspension now and then
        asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
        co_await t.async_wait(asio::use_awaitable);
      }
      *held = before + 1;
      inside.fetch_sub(1);
    }
    co_return 0;
  };
  std::vector<std::shared_future<int>> all;
  for (int w = 0; w < 8; ++w) all.push_back(rt.start(worker()));
  for (auto& f : all) ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(rt.run(counter.copy()), 1600);
}

TEST(AsyncMutex, ParallelPartsDoNotWaitForEachOther) {
  test::Runtime rt;
  Guarded<int> a{1}, b{2};
  // A step on one part finishes while another part is held.
  auto both = [&]() -> asio::awaitable<int> {
    auto held = co_await a.lock();
    co_return *held + co_await b.copy();
  };
  EXPECT_EQ(rt.run(both()), 3);
  EXPECT_EQ(rt.run(a.copy()), 1);  // and the first part was released
}

}  // namespace
}  // namespace hx::runner
