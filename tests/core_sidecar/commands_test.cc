#include "core_sidecar/commands.h"

#include <future>
#include <regex>
#include <set>

#include "core_sidecar/startup.h"
#include "standin_core.h"

namespace hx::sidecar::testing {
namespace {

using Args = std::vector<std::string>;

// Empty subclass, so these tests get their own suite name while sharing StandinCore's setup and
// teardown.
class Commands : public StandinCore {};

TEST_F(Commands, AgentArgumentListsForEachRoot) {
  struct Case {
    const char* name;
    std::optional<std::string> root;
    Args expected;
  };
  const Case cases[] = {
      {"root given", "/some folder/with space", {"code-host", "--cwd", "/some folder/with space"}},
      {"empty root", "", {"code-host"}},
      {"no root", std::nullopt, {"code-host"}},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh state, so the agent slot starts empty. calls.log is shared across
    // cases, so recorded starts accumulate.
    SidecarState state;
    state.stop_grace = 300ms;
    auto answer = start_local_agent(state, paths_, c.root);
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    EXPECT_EQ(*answer, "running") << c.name;
    // &c - cases + 1 is the case's 1-based position. The second case waits for two code-host
    // starts in total, and hosts.back() is its own.
    const auto hosts = await_starts("code-host", &c - cases + 1);
    ASSERT_EQ(hosts.size(), static_cast<size_t>(&c - cases + 1)) << c.name;
    // An empty root is treated like no root: no "--cwd" pair is passed.
    EXPECT_EQ(hosts.back().args, c.expected) << c.name;
    EXPECT_TRUE(local_agent_status(state)) << c.name;
    const pid_t pid = hosts.back().pid;
    stop_local_agent(state);
    EXPECT_FALSE(local_agent_status(state)) << c.name;
    // got_term shows the stop sent SIGTERM and the script's trap recorded it. process_exists being
    // false also shows the child was reaped.
    EXPECT_TRUE(got_term(pid)) << c.name;
    EXPECT_FALSE(process_exists(pid)) << c.name << ": left running or as a zombie";
  }
  // whoami before every start.
  EXPECT_EQ(starts("whoami").size(), 3u);
  EXPECT_TRUE(log_lines().empty());  // these commands log nothing
}

TEST_F(Commands, RunningAgentIsNotStartedTwice) {
  ASSERT_EQ(start_local_agent(*state_, paths_, std::nullopt), "running");
  await_starts("code-host", 1);
  // A different root does not restart an agent that is already running.
  auto again = start_local_agent(*state_, paths_, std::string("/elsewhere"));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "running");
  EXPECT_EQ(starts("code-host").size(), 1u);
  EXPECT_EQ(starts("whoami").size(), 1u);  // no probe either
}

TEST_F(Commands, NotSignedInAnswersLoginRequired) {
  set_code("whoami", 1);
  auto answer = start_local_agent(*state_, paths_, std::string("/x"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "login_required");
  EXPECT_TRUE(starts("code-host").empty());
  EXPECT_FALSE(local_agent_status(*state_));
}

TEST_F(Commands, AgentThatDiedIsStartedAgain) {
  ASSERT_EQ(start_local_agent(*state_, paths_, std::nullopt), "running");
  const pid_t first = await_starts("code-host", 1).at(0).pid;
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // The status query must notice the killed agent on its own, reap it and clear state_->agent,
  // which the next two checks confirm.
  ASSERT_TRUE(eventually([&] { return !local_agent_status(*state_); }));
  EXPECT_FALSE(process_exists(first)) << "the ended agent was not reaped";
  EXPECT_FALSE(state_->agent.has_value());
  ASSERT_EQ(start_local_agent(*state_, paths_, std::nullopt), "running");
  const auto hosts = await_starts("code-host", 2);
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_NE(hosts[1].pid, first);
  EXPECT_TRUE(local_agent_status(*state_));
}

TEST_F(Commands, StopWithoutAgentDoesNothing) {
  stop_local_agent(*state_);
  EXPECT_FALSE(local_agent_status(*state_));
  EXPECT_TRUE(records().empty());
}

TEST_F(Commands, NoCoreExecutable) {
  // The fixture points PATH at an empty folder, so removing the resource core leaves nothing to
  // find.
  fs::remove(core_);
  auto start = start_local_agent(*state_, paths_, std::nullopt);
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error(), "halvanth core binary not found");
  auto login = login_local_agent(paths_);
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error(), "halvanth core binary not found");
  // The folder-host command reports failure as an empty string, not as an error value.
  EXPECT_EQ(cmd_start_folder_host(state_.get(), paths_, "/tmp"), "");
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(Commands, UnstartableCoreRejectsTheAgentStart) {
  // whoami cannot run either, so the probe says "not signed in".
  install_core(core_, root_, root_ / "home", /*executable=*/false);
  EXPECT_EQ(start_local_agent(*state_, paths_, std::nullopt), "login_required");
}

TEST_F(Commands, SignInOutcomes) {
  struct Case {
    const char* name;
    std::optional<int> exit_code;  // none: the core cannot be started
    Result<std::string> expected;
  };
  const Case cases[] = {
      {"exit 0", 0, std::string("ok")},
      {"exit 2", 2, fail("sign-in did not complete")},
      {"exit 1", 1, fail("sign-in did not complete")},
      {"unstartable", std::nullopt, fail("could not start sign-in: Permission denied")},
  };
  for (const auto& c : cases) {
    // The core is reinstalled for every case, so the previous case's non-executable install does
    // not carry over. set_code overwrites login.code.
    if (c.exit_code) {
      install_core(core_, root_, root_ / "home");
      set_code("login", *c.exit_code);
    } else {
      install_core(core_, root_, root_ / "home", /*executable=*/false);
    }
    EXPECT_EQ(login_local_agent(paths_), c.expected) << c.name;
  }
  const auto logins = starts("login");
  // Three, not four: the unstartable case never runs the script, so it records nothing.
  ASSERT_EQ(logins.size(), 3u);
  EXPECT_EQ(logins[0].args, Args{"login"});
  EXPECT_TRUE(starts("code-host").empty());  // sign-in never starts the agent
}

TEST_F(Commands, TwoFolderHostsOnTwoPorts) {
  const std::string folder = "/srv/some project";
  const std::string a = cmd_start_folder_host(state_.get(), paths_, folder);
  const std::string b = cmd_start_folder_host(state_.get(), paths_, folder);
  // regex_match must cover the whole string. Group 1 captures the port.
  const std::regex url(R"(http://127\.0\.0\.1:(\d+))");
  std::smatch ma, mb;
  ASSERT_TRUE(std::regex_match(a, ma, url)) << a;
  ASSERT_TRUE(std::regex_match(b, mb, url)) << b;
  // Two starts for the same folder still get different ports.
  EXPECT_NE(a, b);
  const auto hosts = await_starts("code-host", 2);
  ASSERT_EQ(hosts.size(), 2u);
  // Returns empty Args for a pid that was not recorded, so a mismatch fails the comparison instead
  // of throwing.
  const auto args_of = [&](pid_t pid) {
    for (const auto& h : hosts) {
      if (h.pid == pid) return h.args;
    }
    return Args{};
  };
  // folder_hosts keeps start order: entry 0 belongs to the first call and its port.
  EXPECT_EQ(args_of(state_->folder_hosts.at(0).pid()),
            (Args{"code-host", "--local-serve", "--cwd", folder, "--port", ma[1].str()}));
  EXPECT_EQ(args_of(state_->folder_hosts.at(1).pid()),
            (Args{"code-host", "--local-serve", "--cwd", folder, "--port", mb[1].str()}));
  EXPECT_EQ(state_->folder_hosts.size(), 2u);
  const std::vector<LogLine> expected{
      {spdlog::level::info, "core_sidecar: folder host on 127.0.0.1:" + ma[1].str() + " for " + folder},
      {spdlog::level::info, "core_sidecar: folder host on 127.0.0.1:" + mb[1].str() + " for " + folder},
  };
  EXPECT_EQ(log_lines(), expected);
  // A folder host never touches the offline host's port file.
  EXPECT_FALSE(fs::exists(root_ / "home" / ".halvanth" / "code-host.port"));
}

TEST_F(Commands, FolderHostWithoutStateOrWithUnstartableCore) {
  // With a null state the command returns empty before running the core at all.
  EXPECT_EQ(cmd_start_folder_host(nullptr, paths_, "/x"), "");
  EXPECT_TRUE(records().empty());
  install_core(core_, root_, root_ / "home", /*executable=*/false);
  // An unstartable core logs one warning that carries the system error text and leaves
  // folder_hosts empty.
  EXPECT_EQ(cmd_start_folder_host(state_.get(), paths_, ""), "");
  const std::vector<LogLine> expected{
      {spdlog::level::warn, "core_sidecar: could not start folder host: Permission denied"}};
  EXPECT_EQ(log_lines(), expected);
  EXPECT_TRUE(state_->folder_hosts.empty());
}

// Overlapping starts (the launch's auto-start and the page's) leave exactly
// one agent, and that one is stoppable.
TEST_F(Commands, OverlappingStartsLeaveOneAgent) {
  // The first probe blocks on the hold file, so the autostart and the three page starts all
  // overlap it.
  hold("whoami");
  std::vector<std::future<void>> runs;
  runs.push_back(std::async(std::launch::async, [&] { autostart_local_agent(paths_, state_); }));
  for (int i = 0; i < 3; ++i) {
    runs.push_back(std::async(std::launch::async, [&] {
      auto r = start_local_agent(*state_, paths_, std::nullopt);
      EXPECT_EQ(r, std::string("running"));
    }));
  }
  // The hold is released only once a probe is actually running.
  ASSERT_TRUE(eventually([&] { return !starts("whoami").empty(); }));
  let_go("whoami");
  // kBound caps each wait, so a deadlock fails the test instead of hanging it.
  for (auto& r : runs) ASSERT_EQ(r.wait_for(kBound), std::future_status::ready);
  const auto hosts = await_starts("code-host", 1);
  // Four overlapping starters still produce a single code-host.
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_TRUE(local_agent_status(*state_));
  stop_local_agent(*state_);
  EXPECT_FALSE(process_exists(hosts[0].pid));
}

// The status query answers while a start waits for the sign-in probe.
TEST_F(Commands, StatusNeverWaitsForAStart) {
  hold("whoami");
  auto start =
      std::async(std::launch::async, [&] { return start_local_agent(*state_, paths_, std::nullopt); });
  ASSERT_TRUE(eventually([&] { return !starts("whoami").empty(); }));
  auto status = std::async(std::launch::async, [&] { return local_agent_status(*state_); });
  ASSERT_EQ(status.wait_for(kBound), std::future_status::ready);
  // The agent is not recorded until the probe finishes, so status answers false.
  EXPECT_FALSE(status.get());
  EXPECT_NE(start.wait_for(0ms), std::future_status::ready);  // still probing
  let_go("whoami");
  ASSERT_EQ(start.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(start.get(), std::string("running"));
  EXPECT_TRUE(local_agent_status(*state_));
}

}  // namespace
}  // namespace hx::sidecar::testing
