#include "core_sidecar/shutdown.h"

#include <future>

#include "core_sidecar/commands.h"
#include "core_sidecar/startup.h"
#include "standin_core.h"

namespace hx::sidecar::testing {
namespace {

class Shutdown : public StandinCore {};

TEST_F(Shutdown, StopsEveryRecordedChildInOrderWithGrandchildren) {
  ASSERT_EQ(start_local_agent(*state_, paths_, std::nullopt), "running");
  start_offline_code_host(paths_, state_);
  for (const char* folder : {"/a", "/b", "/c"}) {
    ASSERT_NE(cmd_start_folder_host(state_.get(), paths_, folder), "");
  }
  hold("models");
  prefetch_models(paths_);

  const auto hosts = await_starts("code-host", 5);
  ASSERT_EQ(hosts.size(), 5u);
  await_starts("models", 1);
  // The order they were started in: agent, offline host, folder hosts a, b, c.
  std::vector<pid_t> expected_order{state_->agent->pid(), state_->offline_host->pid()};
  for (const auto& h : state_->folder_hosts) expected_order.push_back(h.pid());
  std::vector<pid_t> grandchildren;
  for (pid_t pid : expected_order) {
    ASSERT_TRUE(eventually([&] { return grandchild_of(pid).has_value(); }));
    grandchildren.push_back(*grandchild_of(pid));
    ASSERT_TRUE(process_alive(grandchildren.back()));
  }

  EXPECT_EQ(shutdown_sidecars(state_.get()), expected_order);

  for (size_t i = 0; i < expected_order.size(); ++i) {
    const pid_t pid = expected_order[i];
    EXPECT_TRUE(got_term(pid)) << pid;
    EXPECT_FALSE(process_exists(pid)) << pid << " left running or as a zombie";
    // The grandchild ignores SIGTERM; the group's SIGKILL ends it.
    EXPECT_TRUE(eventually([&] { return !process_alive(grandchildren[i]); })) << grandchildren[i];
  }
  EXPECT_FALSE(state_->agent.has_value());
  EXPECT_FALSE(state_->offline_host.has_value());
  EXPECT_TRUE(state_->folder_hosts.empty());
  // The pre-fetch was released, not recorded: it keeps running.
  EXPECT_TRUE(process_alive(starts("models").at(0).pid));
  // A second request (exit after a restart's stop) finds nothing to do.
  EXPECT_TRUE(shutdown_sidecars(state_.get()).empty());
}

TEST_F(Shutdown, NothingWithoutState) { EXPECT_TRUE(shutdown_sidecars(nullptr).empty()); }

// A start still probing when the exit begins must not leave its agent behind.
TEST_F(Shutdown, StartEndingAfterExitBeganStopsItsChild) {
  hold("whoami");
  auto start =
      std::async(std::launch::async, [&] { return start_local_agent(*state_, paths_, std::nullopt); });
  auto autostart = std::async(std::launch::async, [&] { autostart_local_agent(paths_, state_); });
  ASSERT_TRUE(eventually([&] { return !starts("whoami").empty(); }));
  EXPECT_TRUE(shutdown_sidecars(state_.get()).empty());
  let_go("whoami");
  ASSERT_EQ(start.wait_for(kBound), std::future_status::ready);
  ASSERT_EQ(autostart.wait_for(kBound), std::future_status::ready);
  auto answer = start.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "could not start local agent: the application is exiting");
  // Later starts of every kind are stopped as well.
  start_offline_code_host(paths_, state_);
  EXPECT_EQ(cmd_start_folder_host(state_.get(), paths_, "/late"), "");
  EXPECT_FALSE(local_agent_status(*state_));
  for (const auto& h : starts("code-host")) {
    EXPECT_FALSE(process_exists(h.pid)) << h.pid;
  }
  EXPECT_FALSE(state_->offline_host.has_value());
  EXPECT_TRUE(state_->folder_hosts.empty());
}

}  // namespace
}  // namespace hx::sidecar::testing
