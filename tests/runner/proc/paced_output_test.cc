// While the service connection is down, a command's output waits in its pipe: the writer is
// paced by the connection, so memory stays bounded, and the result still arrives once the
// connection is back.
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "runner/page_commands.h"
#include "runner/proc/proc_fixture.h"

namespace hx::runner::test {
namespace {

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST_F(ProcTest, FastWriterWaitsForTheLinkWhileItIsDown) {
  peer->config({{"summarize", 1000}});  // output chunks summarized, the small result not
  const auto from =
      send("runner.run_command", {{"task_id", "y1"}, {"command", "yes"}, {"timeout_seconds", 6}});
  auto flowing = peer->wait_for(
      [](const json& l) {
        return l.value("event", "") == "runner.progress" && l["args"][0].value("kind", "") == "output";
      },
      15s, from);
  ASSERT_TRUE(flowing);
  ASSERT_TRUE(peer->close());

  // With the link down until the task has reached its deadline, the process must not keep
  // collecting at pipe speed; past the bound the test ends the task itself.
  constexpr std::size_t kBound = 64u << 20;
  const std::size_t base = resident_bytes();
  std::size_t peak = base;
  bool killed = false;
  const bool ended = eventually(
      [&] {
        peak = std::max(peak, resident_bytes());
        if (peak > base + kBound && !killed) {
          killed = true;
          rt.run(runner_kill_task(state, "y1"));
        }
        return !audited("run_command.timeout").empty() || !audited("run_command.done").empty();
      },
      30s);
  ASSERT_TRUE(ended);
  std::printf("resident growth with the link down: %zu MB\n", (peak - base) >> 20);
  EXPECT_FALSE(killed) << "grew by " << ((peak - base) >> 20) << " MB with the link down";
  EXPECT_EQ(audited("run_command.timeout").size(), 1u);

  const auto back = peer->mark();
  ASSERT_TRUE(peer->restart());
  const json r = result_of("y1", back, 30s);
  EXPECT_EQ(r.value("error", ""), "timed out");
}

}  // namespace
}  // namespace hx::runner::test
