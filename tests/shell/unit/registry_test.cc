/*
 * Tests the command registry that maps page command names to specs. It covers exact lookup by
 * name, each command's mode and the handler slot that mode fills, argument extraction by declared
 * kind, and dispatch through the shared test host. spec() fetches a spec for extract_args.
 * DispatchTest manages only a RunnerState, so a command needing any other state shows the
 * rejection that comes before its body. Error texts are compared in full, so any change to the
 * wording in extract_args or the dispatcher shows up here.
 */
#include "shell/command_registry.h"

#include <gtest/gtest.h>

#include <set>

#include "config/access_data.h"
#include "core_sidecar/sidecar_state.h"
#include "runner/state.h"
#include "tests/framework/dispatch_host.h"

namespace {

using hx::shell::Answer;
using hx::shell::ArgKind;
using hx::shell::CommandSpec;
using hx::shell::Mode;
using nlohmann::json;

// Looks up a command the cases below expect to be registered; the message streamed into the EXPECT
// names the command that was not found.
const CommandSpec& spec(std::string_view name) {
  const CommandSpec* found = hx::shell::registry().find(name);
  EXPECT_NE(found, nullptr) << name;
  return *found;
}

// The set comparison ties the registry to the configured app command list. The size check sees
// what a set cannot, such as one name registered twice.
TEST(Registry, HoldsExactlyTheApplicationsCommands) {
  std::set<std::string> names;
  for (const auto& command : hx::shell::registry().commands()) names.insert(command.name);
  EXPECT_EQ(hx::shell::registry().commands().size(), 22u);
  const auto granted = hx::config::app_commands();
  EXPECT_EQ(names, std::set<std::string>(granted.begin(), granted.end()));
}

// Lookup compares the name byte for byte. Case changes, a leading or trailing space, a prefix, a
// longer name, the empty name and a plugin-style name all miss.
TEST(Registry, NamesMatchExactly) {
  EXPECT_NE(hx::shell::registry().find("runner_status"), nullptr);
  for (const char* name : {"Runner_status", "runner_status ", " runner_status", "runner_statu",
                           "runner_statuss", "RUNNER_STATUS", "", "plugin:app|version"}) {
    EXPECT_EQ(hx::shell::registry().find(name), nullptr) << name;
  }
}

// Each listed name must have its mode. Any other command may use any mode but Task.
TEST(Registry, ModesAsDeclared) {
  const std::set<std::string> tasks = {"runner_connect", "runner_approve", "runner_set_root",
                                       "runner_get_root", "runner_set_mode", "runner_get_mode",
                                       "runner_kill_task", "runner_disconnect",
                                       // answered when the desktop has taken the URL or refused it
                                       "open_oauth_url"};
  // Bodies that may wait long never hold the main loop.
  const std::set<std::string> blocking = {"start_local_agent", "cmd_read_dropped_file", "updater_begin"};
  // Waits for the user, as long as the user takes: never a slot of the shared pool.
  const std::set<std::string> own_thread = {"login_local_agent"};
  // Answered on the main thread: nothing there waits for long.
  const std::set<std::string> at_once = {"runner_status", "cmd_target_url", "cmd_local_relay",
                                         "updater_dismiss", "updater_relaunch"};
  // On the main thread, answered once the sign-in window stands.
  const std::set<std::string> later = {"cmd_open_oauth_window"};
  // Every registered command is checked, so a new command outside the lists still has to meet the
  // slot rules below.
  for (const auto& command : hx::shell::registry().commands()) {
    SCOPED_TRACE(command.name);
    if (tasks.contains(command.name)) {
      EXPECT_EQ(command.mode, Mode::Task);
    } else if (blocking.contains(command.name)) {
      EXPECT_EQ(command.mode, Mode::Blocking);
    } else if (own_thread.contains(command.name)) {
      EXPECT_EQ(command.mode, Mode::OwnThread);
    } else if (at_once.contains(command.name)) {
      EXPECT_EQ(command.mode, Mode::AtOnce);
    } else if (later.contains(command.name)) {
      EXPECT_EQ(command.mode, Mode::Later);
    } else {
      EXPECT_NE(command.mode, Mode::Task);  // the sidecar's short steps may also use the pool
    }
    // Mode and handler slot must agree. Task fills only task, Later only later, and every other
    // mode only body, so a spec whose mode names a slot it does not fill fails here.
    EXPECT_EQ(static_cast<bool>(command.task), command.mode == Mode::Task);
    EXPECT_EQ(static_cast<bool>(command.later), command.mode == Mode::Later);
    EXPECT_EQ(static_cast<bool>(command.body), command.mode != Mode::Task && command.mode != Mode::Later);
    // The read of a dropped file is admitted on the GTK thread, where the drops are recorded.
    EXPECT_EQ(static_cast<bool>(command.admit), command.name == "cmd_read_dropped_file");
  }
}

// One extract_args call on a registered command. An empty error means extraction must succeed.
struct ArgCase {
  std::string command;
  json args;
  std::string error;  // empty: accepted
};

// Errors read "invalid arguments for command <name>: " plus the first problem found. A boolean
// must be a JSON boolean ("true" and 1 both fail). Required keys match case-sensitively ("TaskId"
// is missing taskId). A "string or null" kind accepts null or absence, while a plain string kind
// refuses null. Keys the spec does not name, even "Mode" next to "mode", are ignored.
TEST(Registry, ArgumentsAreCheckedByKindBeforeAnyBody) {
  const std::vector<ArgCase> cases = {
      {"runner_approve",
       {{"taskId", "t1"}, {"approved", "true"}},
       "invalid arguments for command runner_approve: key approved must be a boolean"},
      {"runner_approve",
       {{"taskId", "t1"}, {"approved", 1}},
       "invalid arguments for command runner_approve: key approved must be a boolean"},
      {"runner_approve",
       {{"taskId", "t1"}},
       "invalid arguments for command runner_approve: missing required key approved"},
      {"runner_approve",
       {{"approved", true}},
       "invalid arguments for command runner_approve: missing required key taskId"},
      {"runner_approve", {{"taskId", "t1"}, {"approved", false}}, ""},
      {"runner_approve",
       {{"TaskId", "t1"}, {"approved", false}},
       "invalid arguments for command runner_approve: missing required key taskId"},
      {"start_local_agent",
       {{"root", 5}},
       "invalid arguments for command start_local_agent: key root must be a string or null"},
      {"start_local_agent", {{"root", nullptr}}, ""},
      {"start_local_agent", json::object(), ""},
      {"runner_connect", {{"url", "u"}, {"token", "t"}, {"userId", "x"}}, ""},
      {"runner_connect",
       {{"url", "u"}, {"userId", "x"}, {"runnerName", "n"}},
       "invalid arguments for command runner_connect: missing required key token"},
      {"runner_connect",
       {{"url", "u"}, {"token", nullptr}, {"userId", "x"}},
       "invalid arguments for command runner_connect: key token must be a string"},
      {"runner_connect",
       {{"url", "u"}, {"token", "t"}, {"userId", "x"}, {"runnerName", 7}},
       "invalid arguments for command runner_connect: key runnerName must be a string or null"},
      {"runner_set_root", {{"path", nullptr}}, ""},
      {"runner_set_mode", {{"mode", "auto"}, {"extra", {1, 2}}, {"Mode", 3}}, ""},
      {"cmd_read_dropped_file",
       {{"path", json::array()}},
       "invalid arguments for command cmd_read_dropped_file: key path must be a string"},
      {"open_oauth_url", json::object(),
       "invalid arguments for command open_oauth_url: missing required key url"},
      // A payload that is not an object fails the first keyed argument; others still run.
      {"cmd_start_folder_host", "raw bytes",
       "invalid arguments for command cmd_start_folder_host: missing required key folder"},
      {"runner_status", "raw bytes", ""},
      {"cmd_target_url", json::array({1}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    // extract_args returns an expected-like value: the accessor on success, the full message
    // through error() on failure.
    const auto args = hx::shell::extract_args(spec(c.command), c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(args) << args.error();
    } else {
      ASSERT_FALSE(args);
      EXPECT_EQ(args.error(), c.error);
    }
  }
}

// The accessors read back what was accepted. text reads a required string, optional_text gives
// nullopt for an absent optional key, and boolean reads a boolean. The unknown key "ignored" does
// not stop extraction.
TEST(Registry, TakenArgumentsReadBack) {
  const auto args = hx::shell::extract_args(
      spec("runner_connect"), {{"url", "wss://s"}, {"token", "tok"}, {"userId", "u"}, {"ignored", true}});
  ASSERT_TRUE(args);
  EXPECT_EQ(args->text("url"), "wss://s");
  EXPECT_EQ(args->text("userId"), "u");
  EXPECT_EQ(args->optional_text("runnerName"), std::nullopt);
  const auto approve = hx::shell::extract_args(spec("runner_approve"), {{"taskId", "t"}, {"approved", true}});
  ASSERT_TRUE(approve);
  EXPECT_TRUE(approve->boolean("approved"));
  const auto root = hx::shell::extract_args(spec("runner_set_root"), {{"path", "/tmp"}});
  ASSERT_TRUE(root);
  EXPECT_EQ(root->optional_text("path"), "/tmp");
}

// The shared test host, managing a RunnerState only.
class DispatchTest : public hx::fw::testing::DispatchHost {
 protected:
  // Stores the runner state under its type key. A command whose spec needs RunnerState finds it
  // there, and no other state type is present.
  DispatchTest() { states_[hx::shell::state_type<hx::runner::RunnerState>()] = runner_; }

  // The same object the host map holds, so a field set here is seen by the next call.
  std::shared_ptr<hx::runner::RunnerState> runner_ = std::make_shared<hx::runner::RunnerState>();
};

// call gives no answer for an unknown name and clears *dispatched. It starts true so the test can
// see it being cleared.
TEST_F(DispatchTest, UnknownNamesAreDeclinedWithoutAnAnswer) {
  bool dispatched = true;
  EXPECT_FALSE(call(hx::shell::registry(), "runner_status ", json::object(), &dispatched));
  EXPECT_FALSE(dispatched);
  EXPECT_FALSE(call(hx::shell::registry(), "Runner_status", json::object(), &dispatched));
  EXPECT_FALSE(dispatched);
}

// The answer has two layers: the outer one says the command was dispatched, the inner one holds
// the body's result. runner_status reads connected on each call and ignores extra keys.
TEST_F(DispatchTest, RunnerStatusFollowsTheConnectedFlag) {
  auto answer = call(hx::shell::registry(), "runner_status", json::object());
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, json(false));
  runner_->connected = true;
  answer = call(hx::shell::registry(), "runner_status", {{"extra", 1}});
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, json(true));
}

TEST_F(DispatchTest, AStateThatIsNotManagedRejectsBeforeTheBody) {
  // The host manages no SidecarState.
  const auto answer = call(hx::shell::registry(), "local_agent_status", json::object());
  ASSERT_TRUE(answer);
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error(), "state not managed for command local_agent_status");
}

}  // namespace
