/*
 * Drives approval_gate against a connected runner whose service side is a test peer that records
 * the events it receives and can send its own. Each gate call runs on the runtime and yields a
 * shared_future<bool>. The tests set the mode and watch for runner.approval_request. They answer
 * either locally through runner_approve or remotely with a runner.approve event, then inspect
 * pending_approvals, the audit file and heartbeat progress events. The cases cover which modes
 * ask, catastrophic refusals, a missing task id, time-outs, late or malformed decisions,
 * superseded requests and when the mode is read.
 */
#include <gtest/gtest.h>

#include "runner/approval.h"
#include "runner/page_commands.h"
#include "runner/core/fixture.h"

namespace hx::runner {
namespace {

using nlohmann::json;
using test::ConnectedRunner;
using namespace std::chrono_literals;

// Every test starts with the runner already connected, so the gate's events reach the peer from
// the first call.
class Gate : public ConnectedRunner {
 protected:
  void SetUp() override {
    ConnectedRunner::SetUp();
    auto id = connect();
    ASSERT_TRUE(id) << id.error();
  }
  void set_mode(const std::string& mode) { ASSERT_TRUE(rt.run(runner_set_mode(state, mode))); }
  // Starts the gate without waiting for it, so the test can answer while it is pending; the future
  // turns ready once the gate decides.
  std::shared_future<bool> gate(json request, GateKind kind) {
    return rt.start(approval_gate(state, link(), std::move(request), kind));
  }
  // Reads the size of pending_approvals inside a coroutine run on the runtime, holding its lock
  // for the read.
  std::size_t pending() {
    return rt.run([](std::shared_ptr<RunnerState> st) -> asio::awaitable<std::size_t> {
      auto p = co_await st->pending_approvals.lock();
      co_return p->size();
    }(state));
  }
  // A 0 ms wait checks readiness without blocking; the default waits up to 15 s.
  static bool ready(const std::shared_future<bool>& f, std::chrono::milliseconds wait = 15s) {
    return f.wait_for(wait) == std::future_status::ready;
  }
};

TEST_F(Gate, ModesTable) {
  struct Case {
    std::string mode;
    json request;
    GateKind kind;
    bool asks;
  };
  // free never asks; auto asks only for a risky command or code, or for any request marked
  // network; approve always asks.
  const std::vector<Case> cases = {
      {"free", {{"task_id", "a"}, {"command", "echo hi"}}, GateKind::command, false},
      {"free", {{"task_id", "a"}, {"command", "sudo ls"}, {"network", true}}, GateKind::command, false},
      {"auto", {{"task_id", "a"}, {"command", "ls"}}, GateKind::command, false},
      {"auto", {{"task_id", "a"}, {"command", "sudo ls"}}, GateKind::command, true},
      {"auto", {{"task_id", "a"}, {"command", "ls"}, {"network", true}}, GateKind::command, true},
      {"auto", {{"task_id", "a"}, {"code", "import os; os.system('rm x')"}}, GateKind::code, true},
      {"auto", {{"task_id", "a"}, {"code", "print(1)"}}, GateKind::code, false},
      {"auto", {{"task_id", "a"}, {"path", "f"}, {"content", "rm x"}}, GateKind::file, false},
      {"auto", {{"task_id", "a"}, {"path", "f"}, {"network", true}}, GateKind::file, true},
      {"approve", {{"task_id", "a"}, {"command", "ls"}}, GateKind::command, true},
      {"approve", {{"task_id", "a"}, {"path", "f"}, {"content", "x"}}, GateKind::file, true},
      {"approve", {{"task_id", "a"}, {"code", "print(1)"}}, GateKind::code, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.mode + " " + c.request.dump());
    set_mode(c.mode);
    json request = c.request;
    // A distinct task id per case keeps a leftover entry from an earlier case from taking this
    // case's decision.
    request["task_id"] = "case" + std::to_string(i);
    // Event lookups from this mark see only lines after it, so requests from earlier cases are not
    // counted.
    const std::size_t mark = peer->mark();
    auto result = gate(request, c.kind);
    if (!c.asks) {
      ASSERT_TRUE(ready(result));
      EXPECT_TRUE(result.get());
      peer->command(json{{"cmd", "sockets"}});
      EXPECT_EQ(peer->events("runner.approval_request", mark).size(), 0u);
      continue;
    }
    auto asked = peer->wait_event("runner.approval_request", 15s, mark);
    ASSERT_TRUE(asked);
    EXPECT_EQ((*asked)["args"][0], approval_request_payload(request, c.kind));
    // Alternate the two deciders and the two answers.
    const bool approve = i % 2 == 0;
    // i % 4 gives local answers for 0 and 1 and remote ones for 2 and 3, while i % 2 alternates
    // approve and refuse, so every four cases cover all four pairings.
    if (i % 4 < 2) {
      rt.run(runner_approve(state, request["task_id"], approve));
    } else {
      peer->emit("runner.approve", json::array({{{"task_id", request["task_id"]}, {"approved", approve}}}));
    }
    ASSERT_TRUE(ready(result));
    EXPECT_EQ(result.get(), approve);
    // A decided request leaves no entry behind.
    EXPECT_EQ(pending(), 0u);
  }
}

TEST_F(Gate, CatastrophicIsRefusedInEveryModeAndAudited) {
  for (const std::string mode : {"free", "auto", "approve"}) {
    set_mode(mode);
    const std::size_t mark = peer->mark();
    auto result = gate(json{{"task_id", "c-" + mode}, {"command", "RM -RF /tmp/x"}}, GateKind::command);
    ASSERT_TRUE(ready(result));
    EXPECT_FALSE(result.get());
    peer->command(json{{"cmd", "sockets"}});
    EXPECT_EQ(peer->events("runner.approval_request", mark).size(), 0u);
  }
  std::vector<json> blocked;
  for (const auto& r : test::audit_records(home.audit_file())) {
    if (r["event"] == "blocked.catastrophic") blocked.push_back(r);
  }
  // One blocked record per mode shows the refusal is audited every time; the first, from free,
  // keeps the original upper-case text as its detail.
  ASSERT_EQ(blocked.size(), 3u);
  EXPECT_EQ(blocked[0],
            (json{{"detail", "RM -RF /tmp/x"}, {"event", "blocked.catastrophic"}, {"task_id", "c-free"}}));
}

TEST_F(Gate, TheTextThatRunsIsFiltered) {
  set_mode("free");
  const json both = {{"task_id", "d2"}, {"command", "rm -rf ~"}, {"code", "echo"}};
  // Both fields are present, and the gate screens the one its kind runs: rm -rf ~ refuses the
  // command, while the echo code passes in free mode.
  auto as_command = gate(both, GateKind::command);
  ASSERT_TRUE(ready(as_command));
  EXPECT_FALSE(as_command.get());
  auto as_code = gate(both, GateKind::code);
  ASSERT_TRUE(ready(as_code));
  EXPECT_TRUE(as_code.get());
  // A file's content is never filtered.
  auto file = gate(json{{"task_id", "d3"}, {"path", "x.sh"}, {"content", "rm -rf /"}}, GateKind::file);
  ASSERT_TRUE(ready(file));
  EXPECT_TRUE(file.get());
  // Found by its task: the connection's own records may come before or after it.
  std::vector<json> d2;
  for (const auto& r : test::audit_records(home.audit_file())) {
    if (r.value("task_id", "") == "d2") d2.push_back(r);
  }
  EXPECT_EQ(
      d2,
      (std::vector<json>{{{"detail", "rm -rf ~"}, {"event", "blocked.catastrophic"}, {"task_id", "d2"}}}));
}

TEST_F(Gate, NoTaskIdIsRefusedAtOnceWithoutAsking) {
  set_mode("approve");
  const std::size_t mark = peer->mark();
  // Without a task_id the gate refuses at once, sending no request event and adding no pending
  // entry.
  auto result = gate(json{{"command", "ls"}}, GateKind::command);
  ASSERT_TRUE(ready(result));
  EXPECT_FALSE(result.get());
  peer->command(json{{"cmd", "sockets"}});
  EXPECT_EQ(peer->events("runner.approval_request", mark).size(), 0u);
  EXPECT_EQ(pending(), 0u);
}

class GateTimeout : public Gate {
 protected:
  RunnerSettings make_settings() override {
    auto s = test::fast_settings();
    s.approval_timeout = 1500ms;  // heartbeats every 200 ms
    return s;
  }
};

TEST_F(GateTimeout, HeartbeatsWhileWaitingThenTimesOut) {
  const std::size_t mark = peer->mark();
  auto result = gate(json{{"task_id", "hb"}, {"command", "ls"}}, GateKind::command);
  ASSERT_TRUE(ready(result, 15s));
  EXPECT_FALSE(result.get());
  EXPECT_EQ(pending(), 0u);
  peer->command(json{{"cmd", "sockets"}});
  auto lines = peer->lines(mark);
  // request_at starts past the end, so a progress line seen before the request event fails
  // EXPECT_GT.
  std::size_t request_at = lines.size(), beats = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].value("event", "") == "runner.approval_request") request_at = i;
    if (lines[i].value("event", "") == "runner.progress") {
      EXPECT_GT(i, request_at);
      EXPECT_EQ(lines[i]["args"][0], (json{{"kind", "heartbeat"}, {"task_id", "hb"}}));
      ++beats;
    }
  }
  // 1500 ms of waiting at one beat per 200 ms gives about seven beats; the range 4 to 8 allows for
  // timing.
  EXPECT_GE(beats, 4u);
  EXPECT_LE(beats, 8u);
  // The heartbeat stopped with the wait.
  const std::size_t after = peer->mark();
  EXPECT_FALSE(peer->wait_event("runner.progress", 700ms, after));
}

TEST_F(Gate, DecisionsForTasksThatNoLongerWaitDoNothing) {
  auto result = gate(json{{"task_id", "t"}, {"command", "ls"}}, GateKind::command);
  ASSERT_TRUE(peer->wait_event("runner.approval_request"));
  rt.run(runner_approve(state, "t", false));
  ASSERT_TRUE(ready(result));
  EXPECT_FALSE(result.get());
  // Once "t" is refused, a remote approval, a local one and one for an unknown task all find
  // nothing pending.
  peer->emit("runner.approve", json::array({{{"task_id", "t"}, {"approved", true}}}));
  rt.run(runner_approve(state, "t", true));
  rt.run(runner_approve(state, "nobody", true));
  EXPECT_EQ(pending(), 0u);
  // The service's events are handled in order: once a later task is answered, the late
  // approval above has been handled too.
  const std::size_t sentinel = peer->mark();
  peer->emit("runner.git", json::array({{{"task_id", "sentinel"}, {"op", "nothing"}}}));
  ASSERT_TRUE(peer->wait_event("runner.result", 15s, sentinel));
  // No late decision was kept for later: the same task asks again and waits.
  const std::size_t again = peer->mark();
  auto second = gate(json{{"task_id", "t"}, {"command", "ls"}}, GateKind::command);
  ASSERT_TRUE(peer->wait_event("runner.approval_request", 15s, again));
  EXPECT_EQ(pending(), 1u);
  // The 0 ms check proves the second request is still waiting instead of reusing a stored answer.
  EXPECT_FALSE(ready(second, 0ms));
  rt.run(runner_approve(state, "t", false));
  ASSERT_TRUE(ready(second));
  EXPECT_FALSE(second.get());
}

TEST_F(Gate, ApprovedAsTextCountsAsRefusal) {
  auto result = gate(json{{"task_id", "s"}, {"command", "ls"}}, GateKind::command);
  ASSERT_TRUE(peer->wait_event("runner.approval_request"));
  // The string "true" is not a JSON boolean, so the decision counts as a refusal.
  peer->emit("runner.approve", json::array({{{"task_id", "s"}, {"approved", "true"}}}));
  ASSERT_TRUE(ready(result));
  EXPECT_FALSE(result.get());
}

TEST_F(Gate, ANewerRequestForTheSameTaskSupersedesTheOlder) {
  auto first = gate(json{{"task_id", "dup"}, {"command", "ls"}}, GateKind::command);
  ASSERT_TRUE(peer->wait_event("runner.approval_request"));
  const std::size_t mark = peer->mark();
  auto second = gate(json{{"task_id", "dup"}, {"command", "pwd"}}, GateKind::command);
  // The second request for "dup" ends the first wait with a refusal.
  ASSERT_TRUE(ready(first));
  EXPECT_FALSE(first.get());
  ASSERT_TRUE(peer->wait_event("runner.approval_request", 15s, mark));
  // The older wait's clean-up spared the newer entry, which still takes a decision.
  EXPECT_EQ(pending(), 1u);
  rt.run(runner_approve(state, "dup", true));
  ASSERT_TRUE(ready(second));
  EXPECT_TRUE(second.get());
}

TEST_F(Gate, ModeIsReadOnceAtTheStart) {
  auto result = gate(json{{"task_id", "m"}, {"command", "ls"}}, GateKind::command);
  ASSERT_TRUE(peer->wait_event("runner.approval_request"));
  set_mode("free");
  // Switching to free after the request went out does not release it: 300 ms pass with no result
  // until an explicit approval.
  EXPECT_EQ(result.wait_for(300ms), std::future_status::timeout);
  rt.run(runner_approve(state, "m", true));
  ASSERT_TRUE(ready(result));
  EXPECT_TRUE(result.get());
}

}  // namespace
}  // namespace hx::runner
