/*
 * Tests the three startup jobs autostart_local_agent, start_offline_code_host and prefetch_models
 * against the StandinCore fixture, which records each run of the core (its args and pid) and the
 * sidecar's log lines. Each test calls a job, then checks what was started through starts,
 * await_starts or records and compares log_lines exactly. hold and let_go keep a named command
 * running until released, so a test can act between the sign-in probe and the agent start, or
 * check a prefetch that has not ended. The offline-host tests also read state_->offline_host,
 * taking offline_host_mutex first.
 */
#include "core_sidecar/startup.h"

#include "core_sidecar/commands.h"
#include "core_sidecar/port_file.h"
#include "standin_core.h"

namespace hx::sidecar::testing {
namespace {

using Args = std::vector<std::string>;
using spdlog::level::info;
using spdlog::level::warn;

class Startup : public StandinCore {
 protected:
  // Dereferences the result of code_host_port_file unchecked, so the fixture's home dir must
  // always yield a path.
  fs::path port_file() const { return *code_host_port_file(paths_.home_dir); }
};

TEST_F(Startup, AutostartWhenSignedIn) {
  autostart_local_agent(paths_, state_);
  // Blocks until one code-host start is recorded or the wait gives up, so the size check can fail.
  const auto hosts = await_starts("code-host", 1);
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0].args, Args{"code-host"});
  EXPECT_TRUE(local_agent_status(*state_));
  EXPECT_EQ(log_lines(), (std::vector<LogLine>{{info, "core_sidecar: local agent (code-host) started"}}));
  // A second run finds it running: no start, nothing logged.
  autostart_local_agent(paths_, state_);
  EXPECT_EQ(starts("code-host").size(), 1u);
  // The log still holds only the first start's line.
  EXPECT_EQ(log_lines().size(), 1u);
}

TEST_F(Startup, AutostartOutcomes) {
  // The probe exiting with 1 reads as not signed in: only the idle line is logged and no agent
  // starts.
  set_code("whoami", 1);
  autostart_local_agent(paths_, state_);
  set_code("whoami", 0);
  autostart_local_agent(paths_, nullptr);  // state not registered: nothing after the probe
  EXPECT_TRUE(starts("code-host").empty());
  // Each call ran the probe once, the second even with no state, so there are two whoami runs and
  // no code-host run.
  EXPECT_EQ(starts("whoami").size(), 2u);
  EXPECT_EQ(
      log_lines(),
      (std::vector<LogLine>{{info, "core_sidecar: core not signed in; local agent idle until sign-in"}}));
}

TEST_F(Startup, NoCoreLinesOfEachJob) {
  // With the core gone, each job logs its own unavailable line, in call order, and nothing starts.
  fs::remove(core_);
  autostart_local_agent(paths_, state_);
  start_offline_code_host(paths_, state_);
  prefetch_models(paths_);
  EXPECT_EQ(log_lines(), (std::vector<LogLine>{
                             {info, "core_sidecar: no bundled halvanth core; local agent unavailable"},
                             {info, "core_sidecar: no bundled halvanth core; offline host unavailable"},
                             {info, "core_sidecar: no bundled halvanth core; skipping model prefetch"},
                         }));
}

TEST_F(Startup, StalePortFileIsDeletedBeforeTheOfflineHostStarts) {
  // Plants a port file the new host must never read.
  write_file(port_file(), "1111\n");
  start_offline_code_host(paths_, state_);
  const auto hosts = await_starts("code-host", 1);
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0].args, (Args{"code-host", "--local-serve"}));
  // The host wrote its own port file and never saw the old one.
  ASSERT_TRUE(eventually([&] {
    std::ifstream f(port_file());
    std::string text;
    return std::getline(f, text) && text == "4242";
  }));
  // No recorded run may carry the args saw-port-file.
  for (const auto& r : records()) {
    EXPECT_NE(r.args, Args{"saw-port-file"});
  }
  EXPECT_EQ(log_lines(), (std::vector<LogLine>{{info, "core_sidecar: offline local code host starting"}}));
  // While it runs a second call starts nothing and logs nothing.
  start_offline_code_host(paths_, state_);
  EXPECT_EQ(starts("code-host").size(), 1u);
  EXPECT_EQ(log_lines().size(), 1u);
  // The repeat call leaves the running host's port file in place.
  EXPECT_TRUE(fs::exists(port_file()));
}

TEST_F(Startup, EndedOfflineHostIsReplaced) {
  start_offline_code_host(paths_, state_);
  const pid_t first = await_starts("code-host", 1).at(0).pid;
  // SIGKILL ends the host without giving it a chance to clean up.
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(state_->offline_host_mutex);
    // try_wait's outer value means the check worked; the inner value is set once the process has
    // ended.
    auto st = state_->offline_host->try_wait();
    return st && st->has_value();
  }));
  start_offline_code_host(paths_, state_);
  const auto hosts = await_starts("code-host", 2);
  ASSERT_EQ(hosts.size(), 2u);
  // state_ now tracks the replacement, and the first pid no longer exists since it was waited on.
  EXPECT_EQ(state_->offline_host->pid(), hosts[1].pid);
  EXPECT_FALSE(process_exists(first));
}

TEST_F(Startup, PortFileIsDeletedEvenWhenTheHostCannotStart) {
  write_file(port_file(), "1111\n");
  // A core without its execute bit makes the start fail with EACCES, which logs as Permission
  // denied.
  install_core(core_, root_, root_ / "home", /*executable=*/false);
  start_offline_code_host(paths_, state_);
  // The stale file is removed before the failed start, not only on success.
  EXPECT_FALSE(fs::exists(port_file()));
  EXPECT_FALSE(state_->offline_host.has_value());
  EXPECT_EQ(
      log_lines(),
      (std::vector<LogLine>{{warn, "core_sidecar: could not start offline local host: Permission denied"}}));
}

TEST_F(Startup, PrefetchRunsModelsPullAllAndIsNotWaitedFor) {
  hold("models");
  prefetch_models(paths_);  // returns although the pre-fetch still runs
  const auto pulls = await_starts("models", 1);
  ASSERT_EQ(pulls.size(), 1u);
  EXPECT_EQ(pulls[0].args, (Args{"models", "pull", "all"}));
  // Still alive after prefetch_models returned, which shows the call did not wait for the pull.
  EXPECT_TRUE(process_alive(pulls[0].pid));
  EXPECT_EQ(log_lines(),
            (std::vector<LogLine>{{info, "core_sidecar: prefetching on-device models in background"}}));
  let_go("models");
  // Released, not abandoned: it is reaped once it ends.
  EXPECT_TRUE(eventually([&] { return !process_exists(pulls[0].pid); }));
}

TEST_F(Startup, PrefetchStartFailureIsLogged) {
  install_core(core_, root_, root_ / "home", /*executable=*/false);
  prefetch_models(paths_);
  EXPECT_EQ(
      log_lines(),
      (std::vector<LogLine>{{warn, "core_sidecar: could not start model prefetch: Permission denied"}}));
}

TEST_F(Startup, AutostartStartFailureIsLogged) {
  // The probe passes, then the core loses its execute bit before the start.
  hold("whoami");
  // Runs on its own thread because the held probe keeps the call from returning.
  std::thread job([&] { autostart_local_agent(paths_, state_); });
  ASSERT_TRUE(eventually([&] { return !starts("whoami").empty(); }));
  // Mode 0644 drops every execute bit, so the agent start after the probe fails.
  fs::permissions(core_, fs::perms(0644));
  let_go("whoami");
  job.join();
  // The failed start leaves no agent recorded in state_.
  EXPECT_FALSE(state_->agent.has_value());
  EXPECT_EQ(
      log_lines(),
      (std::vector<LogLine>{{warn, "core_sidecar: could not auto-start local agent: Permission denied"}}));
}

}  // namespace
}  // namespace hx::sidecar::testing
