// The soak loop in short: a few seconds of mixed tasks, approvals in every mode, kills,
// terminals and random drops against a service that sends every task once. Nothing the
// outbox holds may be lost, no task may run twice, and the runner holds no more descriptors
// or child processes at the end than after warm-up. scripts/soak runs the same loop for long.
#include <gtest/gtest.h>

#include "runner/soak/soak_loop.h"

namespace hx::runner::soak {
namespace {

using namespace std::chrono_literals;

TEST(Soak, ShortChaosLosesNothingRunsNothingTwiceAndLeaksNothing) {
  SoakOptions options;
  options.duration = 20s;
  options.warm_up = 6s;
  options.sample_every = 1h;  // the baseline after warm-up, then the end
  options.concurrency = 8;
  options.quiesce_limit = 40s;  // a command's time-out (10 s) and a reconnection fit well within
  options.drop_min_ms = 600;
  options.drop_max_ms = 1800;
  const auto report = run_soak(options, [](const std::string& line) { std::printf("%s\n", line.c_str()); });
  std::printf("%s", report.table().c_str());
  ASSERT_TRUE(report.error.empty()) << report.error;
  EXPECT_GT(report.books.value("outboxReceived", 0L), 20);
  EXPECT_GE(report.books.value("drops", 0L), 3);
  EXPECT_EQ(report.books.value("lost", -1L), 0) << report.books["lostIds"].dump();
  EXPECT_EQ(report.books.value("unknownResults", -1L), 0);
  EXPECT_EQ(report.books.value("onceUnansweredWithoutDrop", -1L), 0);
  EXPECT_EQ(report.run_twice, 0);
  EXPECT_EQ(report.outstanding_at_end, 0);
  ASSERT_GE(report.samples.size(), 3u);
  const auto& base = report.samples[1];
  const auto& end = report.samples.back();
  EXPECT_LE(end.fds, base.fds + report.slack.fds);
  EXPECT_EQ(end.children, 0);
  EXPECT_EQ(base.children, 0);
}

}  // namespace
}  // namespace hx::runner::soak
