// "runner.run_command", "runner.kill" and runner_kill_task against the socket.io test peer.
#include <fstream>
#include <random>
#include <thread>

#include "platform/base64.h"
#include "runner/child.h"
#include "runner/page_commands.h"
#include "runner/proc/proc_fixture.h"

namespace hx::runner::test {
namespace {

// Thin wrapper over the fixture's read_file, used for the pid files the shell writes.
std::string read_text(const std::filesystem::path& p) { return read_file(p); }

TEST(ReadTimeout, Table) {
  // Only a non-negative integer counts. It is raised to at least 1 and capped at 86400. A missing
  // value, negatives, any float (even 30.0), strings, booleans, null and a non-object request all
  // fall back to 60.
  const std::vector<std::pair<json, std::uint32_t>> cases = {
      {json::object(), 60},
      {{{"timeout_seconds", 0}}, 1},
      {{{"timeout_seconds", 1}}, 1},
      {{{"timeout_seconds", 86399}}, 86399},
      {{{"timeout_seconds", 86400}}, 86400},
      {{{"timeout_seconds", 86401}}, 86400},
      {{{"timeout_seconds", 18446744073709551615ull}}, 86400},
      {{{"timeout_seconds", -5}}, 60},
      {{{"timeout_seconds", 30.0}}, 60},
      {{{"timeout_seconds", 1.5}}, 60},
      {{{"timeout_seconds", "30"}}, 60},
      {{{"timeout_seconds", true}}, 60},
      {{{"timeout_seconds", nullptr}}, 60},
      {json(nullptr), 60},
  };
  for (const auto& [request, secs] : cases) {
    EXPECT_EQ(read_timeout_secs(request), secs) << request.dump();
  }
  // exit_detail formats a code as "exit=Some(n)" and an absent code as "exit=None".
  EXPECT_EQ(exit_detail(0), "exit=Some(0)");
  EXPECT_EQ(exit_detail(-1), "exit=Some(-1)");
  EXPECT_EQ(exit_detail(std::nullopt), "exit=None");
}

using Commands = ProcTest;

TEST_F(Commands, EchoAnswersOutputChunksAndAudit) {
  // The mark bounds the peer's log, so the chunk and audit lookups see only this task's events.
  const auto from = peer->mark();
  json result = run_task("runner.run_command", {{"task_id", "c1"}, {"command", "echo hi"}});
  // The result holds exactly these five keys. "files" is empty for commands.
  EXPECT_EQ(result, (json{{"task_id", "c1"},
                          {"stdout", "hi\n"},
                          {"stderr", ""},
                          {"exit_code", 0},
                          {"files", json::array()}}));
  EXPECT_EQ(chunks_joined("c1", "stdout", from), "hi\n");
  ASSERT_EQ(audited("run_command.start").size(), 1u);
  EXPECT_EQ(audited("run_command.start")[0]["detail"], "echo hi");
  EXPECT_EQ(audited("run_command.done")[0]["detail"], "exit=Some(0)");
  // No network record is written when the request does not ask for network.
  EXPECT_TRUE(audited("run_command.network").empty());
}

TEST_F(Commands, LargeOutputArrivesAsBoundedChunksOnBothStreams) {
  hx::test::TempDir dir;
  // 20000 letters from a fixed seed (7), the same on every run. The command prints them once to
  // stdout and once to stderr from the given root.
  std::string content(20000, '\0');
  std::mt19937 random(7);
  for (auto& c : content) c = static_cast<char>('a' + random() % 26);
  std::ofstream(dir.path() / "data.txt", std::ios::binary) << content;
  const auto from = peer->mark();
  json result = run_task(
      "runner.run_command",
      {{"task_id", "big"}, {"command", "cat data.txt; cat data.txt >&2"}, {"root", dir.path().string()}});
  EXPECT_EQ(result["stdout"], content);
  EXPECT_EQ(result["stderr"], content);
  for (const char* stream : {"stdout", "stderr"}) {
    auto sizes = chunk_sizes("big", stream, from);
    // At least three chunks per stream, each no larger than OUTPUT_CHUNK_BYTES, and joined they
    // rebuild the whole output.
    EXPECT_GE(sizes.size(), 3u) << stream;
    for (auto n : sizes) EXPECT_LE(n, OUTPUT_CHUNK_BYTES);
    EXPECT_EQ(chunks_joined("big", stream, from), content) << stream;
  }
}

TEST_F(Commands, InvalidUtf8IsReplacedInTheResultButRawInChunks) {
  const auto from = peer->mark();
  // \377 and \376 are never valid UTF-8, and \342\202 is a three-byte sequence cut short at the
  // end.
  json result =
      run_task("runner.run_command", {{"task_id", "u8"}, {"command", "printf 'a\\377\\376b\\342\\202'"}});
  // In the result, each bad byte and the cut-short sequence each become one U+FFFD (EF BF BD). The
  // progress chunks keep the raw bytes.
  EXPECT_EQ(result["stdout"],
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_EQ(chunks_joined("u8", "stdout", from),
            "a\xFF\xFE"
            "b\xE2\x82");
}

TEST_F(Commands, ZeroTimeoutIsOneSecondAndEndsTheShellsOwnLoop) {
  // The loop runs inside the shell itself with no child process, so the deadline must end the
  // shell.
  const std::string command = "while :; do :; done";
  json result =
      run_task("runner.run_command", {{"task_id", "t0"}, {"command", command}, {"timeout_seconds", 0}});
  // On timeout, exit_code is null, the outputs are empty, and the error is "timed out".
  EXPECT_EQ(result, (json{{"task_id", "t0"},
                          {"error", "timed out"},
                          {"stdout", ""},
                          {"stderr", ""},
                          {"exit_code", nullptr},
                          {"files", json::array()}}));
  ASSERT_EQ(audited("run_command.timeout").size(), 1u);
  EXPECT_EQ(audited("run_command.timeout")[0]["detail"], command);
  // A timed-out task writes a timeout record instead of a done record.
  EXPECT_TRUE(audited("run_command.done").empty());
}

TEST_F(Commands, DeadlineEndsTheWholeProcessGroup) {
  hx::test::TempDir dir;
  const auto pid_file = dir.path() / "bg.pid";
  json result = run_task("runner.run_command",
                         {{"task_id", "grp"},
                          {"command", "sleep 100 & echo $! > '" + pid_file.string() + "'; sleep 100"},
                          {"timeout_seconds", 1}});
  EXPECT_EQ(result["error"], "timed out");
  const int bg = std::stoi(read_text(pid_file));
  // Succeeds only when the background process is ended too, which a signal to the shell alone
  // would not do.
  EXPECT_TRUE(eventually([&] { return !process_alive(bg); }, 10s)) << "background sleep " << bg;
}

TEST_F(Commands, BackgroundChildHoldingThePipesDoesNotHoldTheResult) {
  hx::test::TempDir dir;
  const auto pid_file = dir.path() / "bg.pid";
  const auto started = std::chrono::steady_clock::now();
  json result = run_task(
      "runner.run_command",
      {{"task_id", "bg"}, {"command", "sleep 100 & echo $! > '" + pid_file.string() + "'; echo done"}});
  EXPECT_EQ(result["stdout"], "done\n");
  EXPECT_EQ(result["exit_code"], 0);
  // Bounded by the drain limit, not by the 100 s of the background child nor by the task's
  // 30 s wait; the slack covers starting the shell on a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, PIPE_DRAIN_BOUND + 8s);
  // The background sleep still runs after the result, so the test ends it itself.
  const int bg = std::stoi(read_text(pid_file));
  ::kill(bg, SIGKILL);
}

TEST_F(Commands, NoDeadlineAt86400AndAbove) {
  // 86400 and any larger value mean no deadline. A short command must still run to completion and
  // give its output.
  for (int secs : {86400, 1000000}) {
    const std::string id = "long" + std::to_string(secs);
    json result = run_task("runner.run_command",
                           {{"task_id", id}, {"command", "sleep 1.2; echo ok"}, {"timeout_seconds", secs}});
    EXPECT_EQ(result["stdout"], "ok\n") << secs;
  }
}

// Starts `sleep` with a background sleep, waits until both run, and gives the task id's
// background pid.
int start_tree(ProcTest& t, const std::string& task_id, const std::filesystem::path& pid_file) {
  // Sent without waiting for a result. The timeout of 86400 means no deadline, so only a kill ends
  // the tree.
  t.send("runner.run_command", {{"task_id", task_id},
                                {"command", "sleep 100 & echo $! > '" + pid_file.string() + "'; sleep 100"},
                                {"timeout_seconds", 86400}});
  // The file can exist before the echo has written to it, so the wait also requires content.
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(pid_file) && !read_file(pid_file).empty(); }));
  return std::stoi(read_file(pid_file));
}

TEST_F(Commands, KillEventEndsTheTreeAndTheResultStillArrives) {
  hx::test::TempDir dir;
  const auto from = peer->mark();
  const int bg = start_tree(*this, "k1", dir.path() / "pid");
  // The kill arrives as a socket event carrying the task id.
  peer->emit("runner.kill", json::array({{{"task_id", "k1"}}}));
  json result = result_of("k1", from);
  EXPECT_EQ(result["exit_code"], nullptr);  // ended by a signal
  // A killed task answers with no "error" key, unlike a timed-out one.
  EXPECT_FALSE(result.contains("error"));
  EXPECT_TRUE(eventually([&] { return !process_alive(bg); }));
  ASSERT_EQ(audited("kill").size(), 1u);
  // The kill record carries a non-empty detail, and the done record reads "exit=None" because no
  // exit code exists.
  EXPECT_FALSE(audited("kill")[0]["detail"].get<std::string>().empty());
  EXPECT_EQ(audited("run_command.done")[0]["detail"], "exit=None");
  // A second kill, an unknown id and a numeric id do nothing.
  peer->emit("runner.kill", json::array({{{"task_id", "k1"}}}));
  // A numeric task_id is not read as a task id.
  peer->emit("runner.kill", json::array({{{"task_id", 5}}}));
  // The same kill called directly for an unknown id. None of these three adds a second kill
  // record.
  rt.run(runner_kill_task(state, "nope"));
  EXPECT_EQ(audited("kill").size(), 1u);
}

TEST_F(Commands, PageKillCommandEndsTheTree) {
  hx::test::TempDir dir;
  const auto from = peer->mark();
  const int bg = start_tree(*this, "k2", dir.path() / "pid");
  // runner_kill_task is the page's kill command. It ends the tree like the socket event does.
  rt.run(runner_kill_task(state, "k2"));
  json result = result_of("k2", from);
  EXPECT_EQ(result["exit_code"], nullptr);
  EXPECT_TRUE(eventually([&] { return !process_alive(bg); }));
  ASSERT_EQ(audited("kill").size(), 1u);
}

TEST_F(Commands, TemporaryWorkspaceIsRemovedAndProjectFolderIsUsed) {
  json result = run_task("runner.run_command", {{"task_id", "w1"}, {"command", "pwd; touch left.txt"}});
  std::string folder = result["stdout"];
  // Removes pwd's trailing newline.
  folder.pop_back();
  // Without a root, the command runs in a fresh folder under the system temp directory, and that
  // folder is removed afterwards.
  EXPECT_TRUE(folder.starts_with(std::filesystem::temp_directory_path().string())) << folder;
  EXPECT_FALSE(std::filesystem::exists(folder));

  hx::test::TempDir project;
  set_root(project.path());
  // With a root, the command runs there and its files stay.
  result = run_task("runner.run_command", {{"task_id", "w2"}, {"command", "pwd; touch kept.txt"}});
  EXPECT_EQ(result["stdout"], project.path().string() + "\n");
  EXPECT_TRUE(std::filesystem::exists(project.path() / "kept.txt"));
}

TEST_F(Commands, HeartbeatsWhileRunning) {
  const auto from = peer->mark();
  // At 200 ms per beat, a 1.5 s sleep leaves room for about seven beats. At least three are
  // required.
  json result = run_task("runner.run_command", {{"task_id", "hb"}, {"command", "sleep 1.5"}});
  EXPECT_EQ(result["exit_code"], 0);
  // fast_settings() beats every 200 ms.
  EXPECT_GE(heartbeats("hb", from), 3u);
}

TEST_F(Commands, NetworkRecordComesBeforeStart) {
  // With "network": true, the network record is written ahead of start, and done follows.
  run_task("runner.run_command", {{"task_id", "n1"}, {"command", "true"}, {"network", true}});
  auto records = audit_records(home.audit_file());
  std::vector<std::string> order;
  for (auto& r : records) {
    if (r["task_id"] == "n1") order.push_back(r["event"]);
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"run_command.network", "run_command.start", "run_command.done"}));
}

TEST_F(Commands, FailuresAnswerTheirTexts) {
  // ASCII or not, white space alone runs nothing.
  int n = 0;
  // No-break space, em space, ideographic space and line separator count as blank just like ASCII
  // spaces and tabs.
  for (const std::string blank : {" \t ", "\u00A0", "\u2003", "\u3000", "\u00A0\u2003 \u3000\u2028"}) {
    const std::string id = "e1-" + std::to_string(++n);
    EXPECT_EQ(run_task("runner.run_command", {{"task_id", id}, {"command", blank}})["error"],
              json("empty command"))
        << blank;
  }
  // A missing "command" gives the same error as a blank one.
  EXPECT_EQ(run_task("runner.run_command", {{"task_id", "e2"}})["error"], "empty command");
  auto gone = std::make_unique<hx::test::TempDir>();
  set_root(gone->path());
  // The path is kept so the test can confirm the folder is really gone before running.
  const auto removed = gone->path();
  gone.reset();
  ASSERT_FALSE(std::filesystem::exists(removed));
  json result = run_task("runner.run_command", {{"task_id", "e3"}, {"command", "echo x"}});
  EXPECT_TRUE(result["error"].get<std::string>().starts_with("could not start shell: ")) << result.dump();
  // A failed start writes no start record.
  EXPECT_TRUE(audited("run_command.start").empty());
}

TEST_F(Commands, GateRefusals) {
  // Catastrophic in every mode, "free" included.
  json result = run_task("runner.run_command", {{"task_id", "g1"}, {"command", "RM -RF /tmp/x"}});
  EXPECT_EQ(result["error"], "The command was not approved.");
  EXPECT_EQ(audited("blocked.catastrophic").size(), 1u);
  ASSERT_EQ(audited("run_command.denied").size(), 1u);
  EXPECT_EQ(audited("run_command.denied")[0]["detail"], "");

  // Declined by the service in mode "approve".
  set_mode("approve");
  // The peer answers every approval request with approved=false, copying the task_id from the
  // request's first argument.
  peer->config({{"rules", json::array({{{"on", "runner.approval_request"},
                                        {"emit", "runner.approve"},
                                        {"args", json::array({{{"task_id", {{"$from", "0.task_id"}}},
                                                               {"approved", false}}})}}})}});
  result = run_task("runner.run_command", {{"task_id", "g2"}, {"command", "echo hi"}});
  EXPECT_EQ(result["error"], "The command was not approved.");
  // Commands and code tasks get different refusal texts, and a refused code task writes its own
  // denied record.
  result = run_task("runner.run_code", {{"task_id", "g3"}, {"code", "print(1)"}});
  EXPECT_EQ(result["error"], "The task was not approved.");
  EXPECT_EQ(audited("run_code.denied").size(), 1u);
  EXPECT_TRUE(audited("run_command.start").empty());
}

}  // namespace
}  // namespace hx::runner::test
