#include <algorithm>
#include <regex>
#include <thread>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "runner/audit.h"
#include "runner/page_commands.h"
#include "runner/connection.h"
#include "runner/core/fixture.h"
#include "runner/results.h"

namespace hx::runner {
namespace {

using nlohmann::json;
using test::ConnectedRunner;
using namespace std::chrono_literals;

bool is_event(const json& line, std::string_view name) {
  return line.value("type", "") == "event" && line.value("event", "") == name;
}

class Connection : public ConnectedRunner {};

TEST_F(Connection, RegistersTwiceOnTheFirstConnectionAndReportsStatus) {
  auto id = connect("u1", "Test box");
  ASSERT_TRUE(id) << id.error();
  EXPECT_TRUE(std::regex_match(*id, std::regex("runner-[0-9]+")));
  auto conn = peer->wait_type("connection");
  ASSERT_TRUE(conn);
  EXPECT_EQ((*conn)["auth"], (json{{"token", "tok"}, {"userId", "u1"}}));
  EXPECT_EQ((*conn)["transport"], "websocket");

  const json reg = {{"name", "Test box"}, {"platform", "linux"}, {"runner_id", *id}};
  ASSERT_TRUE(peer->wait_count([](const json& l) { return is_event(l, "runner.register"); }, 2));
  for (const auto& e : peer->events("runner.register")) EXPECT_EQ(e["args"], json::array({reg}));

  const json status = {{"connected", true}, {"runner_id", *id}};
  EXPECT_TRUE(page.wait_for(status));
  EXPECT_TRUE(runner_status(*state));
  EXPECT_EQ(test::read_file(home.path() / ".halvanth" / "machine_id"), *id);
  ASSERT_TRUE(test::eventually([&] {
    return std::filesystem::exists(home.audit_file()) &&
           test::read_file(home.audit_file()).find("socket.connect") != std::string::npos;
  }));
  EXPECT_EQ(test::audit_records(home.audit_file()).front(),
            (json{{"detail", "registered"}, {"event", "socket.connect"}, {"task_id", *id}}));
  // The same identifier is used by the next connection.
  auto again = connect("u1", "Test box");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *id);
}

TEST(RunnerIdentity, MachineIdIsMadeOnceTrimmedAndReplacedWhenBlank) {
  test::TempHome home;
  const auto file = home.path() / ".halvanth" / "machine_id";
  const std::string made = load_runner_id();
  EXPECT_TRUE(std::regex_match(made, std::regex("runner-[1-9][0-9]*")));
  EXPECT_EQ(test::read_file(file), made);
  EXPECT_EQ(load_runner_id(), made);

  std::ofstream(file, std::ios::trunc) << "runner-42\n";
  EXPECT_EQ(load_runner_id(), "runner-42");
  EXPECT_EQ(test::read_file(file), "runner-42\n");  // left as it was

  std::ofstream(file, std::ios::trunc) << "   ";
  const std::string fresh = load_runner_id();
  EXPECT_TRUE(std::regex_match(fresh, std::regex("runner-[0-9]+")));
  EXPECT_EQ(test::read_file(file), fresh);

  std::ofstream(file, std::ios::trunc) << std::string("\xFF\xFE");
  EXPECT_NE(load_runner_id(), std::string("\xFF\xFE"));

  ::unsetenv("HOME");
  const std::string loose = load_runner_id();  // no home: a new identifier, nothing written
  EXPECT_TRUE(std::regex_match(loose, std::regex("runner-[0-9]+")));
}

TEST(RunnerIdentity, NameFallbacks) {
  using O = std::optional<std::string>;
  struct Case {
    O name, host, computer;
    std::string want;
  };
  const std::vector<Case> cases = {
      {" Laptop ", "h", "c", " Laptop "},
      {"My machine", "studio", "c", "studio"},
      {"   ", "studio", "c", "studio"},
      {std::nullopt, "studio.local\n", "c", "studio"},
      {std::nullopt, "studio.LOCAL", "c", "studio.LOCAL"},
      {std::nullopt, " \n", "PC-1", "PC-1"},
      {std::nullopt, ".local", "PC-1", "PC-1"},
      {std::nullopt, std::nullopt, "PC-1", "PC-1"},
      {std::nullopt, std::nullopt, "", "My machine"},
      {std::nullopt, std::nullopt, std::nullopt, "My machine"},
      {" My machine", std::nullopt, std::nullopt, " My machine"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_runner_name(c.name, c.host, c.computer), c.want)
        << c.name.value_or("-") << "/" << c.host.value_or("-") << "/" << c.computer.value_or("-");
  }
}

TEST_F(Connection, ErrorsNameTheCause) {
  // Refused by the service (wrong token).
  ConnectArgs bad{peer->url(), "wrong", "u1", std::nullopt};
  auto refused = rt.run(runner_connect(state, bad, page.emitter()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("could not connect to Halvanth: ", 0), 0u) << refused.error();
  EXPECT_NE(refused.error().find("unauthorized"), std::string::npos) << refused.error();
  // Nobody listening.
  const std::string url = peer->url();
  peer->close();
  ConnectArgs gone{url, "tok", "u1", std::nullopt};
  auto unreachable = rt.run(runner_connect(state, gone, page.emitter()));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().rfind("could not connect to Halvanth: ", 0), 0u);
  EXPECT_GT(unreachable.error().size(), std::string("could not connect to Halvanth: ").size());
  EXPECT_FALSE(runner_status(*state));
  EXPECT_EQ(page.size(), 0u);
  EXPECT_FALSE(rt.run(state->client.copy()).client);
}

#ifdef HALVANTH_TEST_HOOKS
// The connect notice reports the new client connected before the registration of runner_connect
// fails: the client is ended and the report withdrawn. The test build's stand-in registration
// fails only once the notice has reported, so that order is certain.
TEST_F(Connection, RegistrationFailingAfterTheConnectNoticeWithdrawsTheStatus) {
  using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  // Shared with the client's handlers, which may outlive this test's body.
  auto reported = std::make_shared<Signal>(rt.executor(), 1);
  PageEmitter record = page.emitter();
  PageEmitter emit = [record, reported](const std::string& event, const json& payload) {
    record(event, payload);
    if (payload.value("connected", false)) reported->try_send(boost::system::error_code{});
  };
  const RegistrationHookScope hook([reported]() -> asio::awaitable<hx::Result<void>> {
    co_await reported->async_receive(asio::use_awaitable);
    co_return hx::fail("refused by the test");
  });
  ConnectArgs args{peer->url(), "tok", "u1", std::string("Test box")};
  auto answer = rt.run(runner_connect(state, args, emit));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "connected but could not register: refused by the test");

  EXPECT_FALSE(runner_status(*state));
  // The notice's report, then its withdrawal as the last word.
  const std::string id = test::read_file(home.path() / ".halvanth" / "machine_id");
  const json reports =
      json::array({{{"event", "runner-status"}, {"payload", {{"connected", true}, {"runner_id", id}}}},
                   {{"event", "runner-status"}, {"payload", {{"connected", false}}}}});
  EXPECT_EQ(json(page.all()).dump(), reports.dump());
  // The ended client leaves the service and takes no slot.
  EXPECT_TRUE(peer->wait_type("disconnect"));
  EXPECT_FALSE(rt.run(state->client.copy()).client);
}
#endif

TEST_F(Connection, ReconnectsRegistersAgainAndResendsOnlyUnacknowledgedResults) {
  auto id = connect();
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(peer->wait_count([](const json& l) { return is_event(l, "runner.register"); }, 2));
  Link l = link();
  rt.run(send_result(state, l, task_result("kept", "a", "", 0)));
  rt.run(send_result(state, l, task_result("acked", "b", "", 0)));
  auto first_kept = peer->wait_for(
      [](const json& e) { return is_event(e, "runner.result") && e["args"][0]["task_id"] == "kept"; });
  ASSERT_TRUE(first_kept);
  peer->emit("runner.result_ack", json::array({{{"task_id", "acked"}}}));
  ASSERT_TRUE(test::eventually([&] { return !rt.run(state->outbox.copy()).contains("acked"); }));

  const std::size_t page_mark = page.size();
  const std::size_t mark = peer->mark();
  ASSERT_TRUE(peer->restart());
  EXPECT_TRUE(page.wait_for(json{{"connected", false}}, page_mark));
  EXPECT_TRUE(page.wait_for(json{{"connected", true}, {"runner_id", *id}}, page_mark));
  auto reg = peer->wait_event("runner.register", 15s, mark);
  ASSERT_TRUE(reg);
  auto resent = peer->wait_for(
      [](const json& e) { return is_event(e, "runner.result") && e["args"][0]["task_id"] == "kept"; }, 15s,
      mark);
  ASSERT_TRUE(resent);
  EXPECT_EQ((*resent)["args"], (*first_kept)["args"]);  // byte-identical
  EXPECT_TRUE(runner_status(*state));
  peer->command(json{{"cmd", "sockets"}});  // a round trip: every earlier report is in
  EXPECT_EQ(
      peer->count(
          [](const json& e) { return is_event(e, "runner.result") && e["args"][0]["task_id"] == "acked"; },
          mark),
      0u);

  ASSERT_TRUE(test::eventually([&] {
    auto records = test::audit_records(home.audit_file());
    return records.size() >= 3;
  }));
  auto records = test::audit_records(home.audit_file());
  const json close_rec = {
      {"detail", "disconnected; reconnecting"}, {"event", "socket.close"}, {"task_id", "-"}};
  const json connect_rec = {{"detail", "registered"}, {"event", "socket.connect"}, {"task_id", *id}};
  auto at = [&](const json& r) { return std::find(records.begin(), records.end(), r) - records.begin(); };
  ASSERT_LT(at(close_rec), static_cast<long>(records.size()));
  EXPECT_EQ(records.back(), connect_rec);
  EXPECT_LT(at(close_rec), static_cast<long>(records.size()) - 1);
}

// The service may send a task the moment a connection is up. The connection's connect
// notice and its tasks are handed out one at a time, so the task's records always come after
// that connection's "socket.connect", on the first connection and on every reconnection.
TEST_F(Connection, TasksOfAConnectionAreAuditedAfterItsConnectRecord) {
  const json task = {{"task_id", "at-connect"},
                     {"command", "rm -rf ~"}};  // refused at once, with two records
  peer->config(
      {{"rules", json::array({{{"on", "$connect"}, {"emit", "runner.run_command"}, {"args", {task}}}})}});
  ASSERT_TRUE(connect());
  // The event names of the connection's and the task's records, in the log's order.
  const auto order = [&] {
    std::vector<std::string> events;
    for (const auto& r : test::audit_records(home.audit_file())) {
      const std::string event = r.value("event", "");
      if (event == "socket.connect" || r.value("task_id", "") == "at-connect") events.push_back(event);
    }
    return events;
  };
  const auto tasks_seen = [&](std::size_t n) {
    return test::eventually([&] {
      const auto events = order();
      return static_cast<std::size_t>(std::count(events.begin(), events.end(), "run_command.denied")) == n;
    });
  };
  ASSERT_TRUE(tasks_seen(1));
  const std::vector<std::string> one = {"socket.connect", "blocked.catastrophic", "run_command.denied"};
  EXPECT_EQ(order(), one);
  ASSERT_TRUE(peer->restart());
  ASSERT_TRUE(tasks_seen(2));
  std::vector<std::string> two = one;
  two.insert(two.end(), one.begin(), one.end());
  EXPECT_EQ(order(), two);
}

TEST_F(Connection, DisconnectEndsForGood) {
  ASSERT_TRUE(connect());
  ASSERT_TRUE(peer->wait_type("connection"));
  const std::size_t mark = peer->mark();
  const std::size_t page_mark = page.size();
  rt.run(runner_disconnect(state, page.emitter()));
  EXPECT_FALSE(runner_status(*state));
  EXPECT_TRUE(page.wait_for(json{{"connected", false}}, page_mark));
  EXPECT_TRUE(peer->wait_type("disconnect", 15s, mark));
  // No reconnection follows (the back-off here is 100 to 400 ms).
  EXPECT_FALSE(peer->wait_type("connection", 1500ms, mark));
  EXPECT_FALSE(rt.run(state->client.copy()).client);
  // Without a connection it still reports and answers.
  rt.run(runner_disconnect(state, page.emitter()));
  EXPECT_EQ(page.all().back()["payload"], (json{{"connected", false}}));
}

TEST_F(Connection, ReplacedClientIsDisconnectedAndLateNoticesChangeNothing) {
  ASSERT_TRUE(connect());
  auto first = peer->wait_type("connection");
  ASSERT_TRUE(first);
  const std::size_t mark = peer->mark();
  ASSERT_TRUE(connect());
  auto gone = peer->wait_for(
      [&](const json& l) { return l.value("type", "") == "disconnect" && l["id"] == (*first)["id"]; }, 15s,
      mark);
  ASSERT_TRUE(gone);
  EXPECT_TRUE(test::eventually([&] { return peer->sockets().size() == 1; }));
  EXPECT_TRUE(runner_status(*state));
  // The old client's end is recorded but not reported to the page as a lost connection.
  EXPECT_TRUE(test::eventually(
      [&] { return test::read_file(home.audit_file()).find("socket.close") != std::string::npos; }));
  EXPECT_TRUE(runner_status(*state));
  for (const auto& e : page.all()) EXPECT_NE(e["payload"], (json{{"connected", false}}));
}

TEST_F(Connection, AnotherAccountDropsTheOutboxTheSameAccountKeepsIt) {
  ASSERT_TRUE(connect("u1"));
  Link old_link = link();
  rt.run(send_result(state, old_link, task_result("mine", "", "", 0)));
  ASSERT_TRUE(peer->wait_event("runner.result"));

  // Same address and user: the result is sent again after the new connection.
  std::size_t mark = peer->mark();
  ASSERT_TRUE(connect("u1"));
  EXPECT_TRUE(peer->wait_for(
      [](const json& e) { return is_event(e, "runner.result") && e["args"][0]["task_id"] == "mine"; }, 15s,
      mark));

  // Another user: nothing of u1's goes out, and a late result of u1's connection is not kept.
  ASSERT_TRUE(connect("u2"));
  mark = peer->mark();
  rt.run(send_result(state, old_link, task_result("late", "", "", 0)));
  EXPECT_EQ(rt.run(state->outbox.copy()).size(), 0u);
  ASSERT_TRUE(peer->restart());  // a reconnection re-sends whatever the outbox holds
  ASSERT_TRUE(peer->wait_event("runner.register", 15s, mark));
  peer->command(json{{"cmd", "sockets"}});
  EXPECT_EQ(peer->events("runner.result", mark).size(), 0u);
}

TEST_F(Connection, TextPayloadIsReadAsItsJson) {
  ASSERT_TRUE(connect());
  rt.run(send_result(state, link(), task_result("t1", "", "", 0)));
  ASSERT_TRUE(peer->wait_event("runner.result"));
  peer->emit("runner.result_ack", json::array({R"({"task_id":"t1"})"}));
  EXPECT_TRUE(test::eventually([&] { return rt.run(state->outbox.copy()).size() == 0; }));
}

TEST_F(Connection, AcknowledgementsThatNameNothingChangeNothing) {
  ASSERT_TRUE(connect());
  // The first connection's connect notice re-sends the outbox at a moment of the server's
  // choosing: let it pass first, so the results below go out once each.
  ASSERT_TRUE(test::eventually(
      [&] { return test::read_file(home.audit_file()).find("socket.connect") != std::string::npos; }));
  rt.run(send_result(state, link(), task_result("t0", "", "", 0)));
  rt.run(send_result(state, link(), task_result("t1", "", "", 0)));
  rt.run(send_result(state, link(), task_result("t1", "second", "", 0)));
  ASSERT_TRUE(peer->wait_count([](const json& l) { return is_event(l, "runner.result"); }, 3));
  for (const json& ack : {json{{"task_id", 1}}, json::object(), json{{"task_id", "other"}}}) {
    peer->emit("runner.result_ack", json::array({ack}));
  }
  // Events are handled in order: once t0 is gone, the three before it were handled.
  peer->emit("runner.result_ack", json::array({{{"task_id", "t0"}}}));
  ASSERT_TRUE(test::eventually([&] { return !rt.run(state->outbox.copy()).contains("t0"); }));
  auto outbox = rt.run(state->outbox.copy());
  ASSERT_EQ(outbox.size(), 1u);
  EXPECT_EQ(outbox.entries()[0].second["stdout"], "second");
  auto results = peer->events("runner.result");
  ASSERT_GE(results.size(), 3u);
  EXPECT_EQ(ConnectedRunner::decode_result(results.back())["stdout"], "second");
}

// A task waiting for approval runs detached: later events, its own decision among them, are
// still delivered and answered.
TEST_F(Connection, WaitingTaskDoesNotHoldLaterEvents) {
  hx::test::TempDir project;
  ASSERT_TRUE(rt.run(runner_set_root(state, project.path().string())));
  ASSERT_TRUE(connect());
  auto is_result_for = [](std::string id) {
    return [id](const json& e) { return is_event(e, "runner.result") && e["args"][0]["task_id"] == id; };
  };
  peer->emit("runner.write_file", json::array({{{"task_id", "w"}, {"path", "a.txt"}, {"content", "hello"}}}));
  auto asked = peer->wait_event("runner.approval_request");
  ASSERT_TRUE(asked);
  EXPECT_EQ((*asked)["args"][0], (json{{"code", "a.txt\n\nhello"}, {"kind", "file"}, {"task_id", "w"}}));
  // An in-order event sent after it is handled while the write still waits.
  rt.run(send_result(state, link(), task_result("r", "", "", 0)));
  ASSERT_TRUE(peer->wait_for(is_result_for("r")));
  peer->emit("runner.result_ack", json::array({{{"task_id", "r"}}}));
  ASSERT_TRUE(test::eventually([&] { return !rt.run(state->outbox.copy()).contains("r"); }));
  EXPECT_EQ(peer->count(is_result_for("w")), 0u);  // still waiting
  peer->emit("runner.approve", json::array({{{"task_id", "w"}, {"approved", true}}}));
  auto written = peer->wait_for(is_result_for("w"));
  ASSERT_TRUE(written);
  EXPECT_FALSE(decode_result(*written).contains("error")) << decode_result(*written).dump();
  EXPECT_EQ(test::read_file(project.path() / "a.txt"), "hello");
}

}  // namespace
}  // namespace hx::runner
