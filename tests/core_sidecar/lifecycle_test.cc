// Recorded children that end on their own, and a stop that overlaps a start.
#include <future>

#include "core_sidecar/commands.h"
#include "core_sidecar/startup.h"
#include "standin_core.h"

namespace hx::sidecar::testing {
namespace {

class Lifecycle : public StandinCore {};

// Nobody asks after a folder host or the offline host until exit, nor after the agent
// until the page does: none may stay a zombie meanwhile, and their entries stay.
TEST_F(Lifecycle, RecordedChildrenThatEndAreReapedAndKeepTheirEntries) {
  ASSERT_EQ(start_local_agent(*state_, paths_, std::nullopt), "running");
  start_offline_code_host(paths_, state_);
  ASSERT_NE(cmd_start_folder_host(state_.get(), paths_, "/f"), "");
  ASSERT_EQ(await_starts("code-host", 3).size(), 3u);
  struct Slot {
    const char* name;
    platform::Child* child;
  };
  const Slot slots[] = {
      {"agent", &*state_->agent},
      {"offline host", &*state_->offline_host},
      {"folder host", &state_->folder_hosts.at(0)},
  };
  std::vector<pid_t> grandchildren;
  for (const auto& slot : slots) {
    const pid_t pid = slot.child->pid();
    grandchildren.push_back(grandchild_of(pid).value());
    ASSERT_EQ(::kill(pid, SIGKILL), 0) << slot.name;
    EXPECT_TRUE(eventually([&] { return !process_exists(pid); })) << slot.name << " stays a zombie";
    auto status = slot.child->try_wait();
    ASSERT_TRUE(status && status->has_value()) << slot.name;
    EXPECT_EQ((*status)->signal, SIGKILL) << slot.name;
  }
  EXPECT_TRUE(state_->agent.has_value());
  EXPECT_TRUE(state_->offline_host.has_value());
  EXPECT_EQ(state_->folder_hosts.size(), 1u);
  // Their grandchildren (which ignore SIGTERM) are still in the hosts' groups; the exit
  // stop ends them all the same.
  for (pid_t gc : grandchildren) ASSERT_TRUE(process_alive(gc));
  shutdown_sidecars(state_.get());
  for (pid_t gc : grandchildren) EXPECT_TRUE(eventually([&] { return !process_alive(gc); })) << gc;
}

// A page's stop does not wait for another start's sign-in probe.
TEST_F(Lifecycle, StopDoesNotWaitForAStartStillProbing) {
  ASSERT_EQ(start_local_agent(*state_, paths_, std::nullopt), "running");
  const pid_t first = await_starts("code-host", 1).at(0).pid;
  stop_local_agent(*state_);
  hold("whoami");
  auto start =
      std::async(std::launch::async, [&] { return start_local_agent(*state_, paths_, std::nullopt); });
  ASSERT_TRUE(eventually([&] { return starts("whoami").size() == 2; }));
  auto stop = std::async(std::launch::async, [&] { stop_local_agent(*state_); });
  EXPECT_EQ(stop.wait_for(kBound), std::future_status::ready) << "the stop waited for the probe";
  EXPECT_NE(start.wait_for(0ms), std::future_status::ready);  // still probing
  let_go("whoami");
  ASSERT_EQ(start.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(start.get(), std::string("running"));
  EXPECT_TRUE(local_agent_status(*state_));
  EXPECT_NE(state_->agent->pid(), first);
}

}  // namespace
}  // namespace hx::sidecar::testing
