// Terminals over the socket.io test peer: open, input, output, resize, attach, close.
#include <signal.h>
#include <stdlib.h>

#include <regex>

#include "platform/base64.h"
#include "platform/started_descriptor_limit.h"
#include "runner/proc/proc_fixture.h"
#include "runner/terminal.h"

namespace hx::runner::test {
namespace {

// Missing, negative, fractional, string and null values fall back to the default 80, and 0 is
// raised to 1. Values above 65535 wrap through the uint16_t result: 70000 − 65536 = 4464, and
// 65536 becomes 0. So the raise to 1 happens before the narrowing.
TEST(TerminalPieces, DimensionTable) {
  const std::vector<std::pair<json, std::uint16_t>> cases = {
      {json::object(), 80},      {{{"cols", 0}}, 1},        {{{"cols", 120}}, 120},
      {{{"cols", -5}}, 80},      {{{"cols", 100.5}}, 80},   {{{"cols", "120"}}, 80},
      {{{"cols", nullptr}}, 80}, {{{"cols", 70000}}, 4464}, {{{"cols", 65536}}, 0}};
  for (const auto& [request, cols] : cases) {
    EXPECT_EQ(terminal_dimension(request, "cols", 80), cols) << request.dump();
  }
}

TEST(TerminalPieces, ReplayKeepsTheNewestBytes) {
  ReplayBuffer replay;
  // 262000 'a' plus 8192 'b' is 270192 bytes. The checks expect the oldest bytes to go, leaving
  // 262000 − 8048 'a' at the front and the whole 'b' chunk at the back.
  replay.append(std::string(262000, 'a'));
  std::string chunk(8192, 'b');
  replay.append(chunk);
  const std::string kept = replay.copy();
  ASSERT_EQ(kept.size(), TERMINAL_REPLAY_BYTES);
  EXPECT_EQ(kept.substr(0, 262000 - 8048), std::string(262000 - 8048, 'a'));
  EXPECT_EQ(kept.substr(kept.size() - 8192), chunk);
}

class Terminals : public ProcTest {
 protected:
  // SHELL is read when a terminal opens, since ShellThatCannotStart changes it after SetUp.
  // Setting it here gives each test /bin/sh unless the test overrides it.
  void SetUp() override {
    ::setenv("SHELL", "/bin/sh", 1);
    ProcTest::SetUp();
  }
  void input(const std::string& term_id, const std::string& text) {
    // Input travels base64-encoded in "data", so any bytes, including a 1 MiB run, can be sent.
    peer->emit("runner.term.input", json::array({{{"term_id", term_id}, {"data", hx::base64_encode(text)}}}));
  }
  // Every output byte of the terminal from `from` on.
  std::string output(const std::string& term_id, std::size_t from = 0) {
    std::string all;
    // Events for other terminals are skipped; a payload that does not decode shows as "<bad>" in
    // the text.
    for (const auto& e : peer->events("runner.term.output", from)) {
      if (e["args"][0]["term_id"] == term_id) {
        all += hx::base64_decode(e["args"][0]["data"].get<std::string>()).value_or("<bad>");
      }
    }
    return all;
  }
  bool output_shows(const std::string& term_id, const std::string& needle, std::size_t from = 0) {
    // Shell output arrives in pieces, so this polls until the needle appears anywhere in the text
    // gathered since `from`.
    return eventually([&] { return output(term_id, from).find(needle) != std::string::npos; });
  }
  std::size_t exits(const std::string& term_id, std::size_t from = 0) {
    std::size_t n = 0;
    // Only exit events whose payload is exactly {term_id} count; an exit carrying extra fields
    // such as a reason does not.
    for (const auto& e : peer->events("runner.term.exit", from))
      n += e["args"][0] == json{{"term_id", term_id}};
    return n;
  }
  std::optional<json> attach(const std::string& term_id, json extra = json::object()) {
    const auto from = peer->mark();
    extra["term_id"] = term_id;
    peer->emit("runner.term.attach", json::array({extra}));
    // An unknown or closed id answers with runner.term.exit carrying reason "gone", so waiting for
    // either event covers both outcomes.
    return peer->wait_for(
        [&](const json& l) {
          return (l.value("event", "") == "runner.term.replay" ||
                  l.value("event", "") == "runner.term.exit") &&
                 l["args"][0]["term_id"] == term_id;
        },
        15s, from);
  }
  int shell_pid(const std::string& term_id) {
    const auto from = peer->mark();
    // The echoed command line holds "$$", not digits, so only the shell's own answer matches. The
    // trailing dot stops a pid that has only partly arrived from matching.
    input(term_id, "echo pid=$$.\n");
    int pid = 0;
    eventually([&] {
      std::smatch m;
      const std::string out = output(term_id, from);
      if (!std::regex_search(out, m, std::regex("pid=([0-9]+)\\."))) return false;
      pid = std::stoi(m[1]);
      return true;
    });
    // Stays 0 if no pid shows within eventually's wait; callers assert it is positive.
    return pid;
  }
};

TEST_F(Terminals, OpenTypeResizeAttachClose) {
  hx::test::TempDir project;
  set_root(project.path());
  peer->emit("runner.term.open", json::array({{{"term_id", "t1"}, {"cols", 100}, {"rows", 30}}}));
  input("t1", "echo \"term=$TERM\"; pwd; stty size\n");
  EXPECT_TRUE(output_shows("t1", "term=xterm-256color"));
  EXPECT_TRUE(output_shows("t1", project.path().string()));
  // stty size prints rows, then cols, so opening at 100x30 shows "30 100" and the resize to 132x50
  // shows "50 132".
  EXPECT_TRUE(output_shows("t1", "30 100"));
  peer->emit("runner.term.resize", json::array({{{"term_id", "t1"}, {"cols", 132}, {"rows", 50}}}));
  input("t1", "stty size\n");
  EXPECT_TRUE(output_shows("t1", "50 132"));

  // The attach carries a size that also resizes the terminal, which the later "20 90" confirms.
  auto replay = attach("t1", {{"cols", 90}, {"rows", 20}});
  ASSERT_TRUE(replay);
  ASSERT_EQ((*replay)["event"], "runner.term.replay");
  const std::string bytes = hx::base64_decode((*replay)["args"][0]["data"].get<std::string>()).value();
  EXPECT_NE(bytes.find("term=xterm-256color"), std::string::npos);
  // Everything streamed so far is below the replay bound, so the replay holds all of it.
  EXPECT_EQ(output("t1"), bytes);
  ASSERT_EQ(audited("term.attach").size(), 1u);
  EXPECT_EQ(audited("term.attach")[0]["detail"], std::to_string(bytes.size()) + " bytes");
  input("t1", "stty size\n");
  EXPECT_TRUE(output_shows("t1", "20 90"));

  const int pid = shell_pid("t1");
  ASSERT_GT(pid, 0);
  // Exits are counted from here on, to show that closing sends none.
  const auto before_close = peer->mark();
  peer->emit("runner.term.close", json::array({{{"term_id", "t1"}}}));
  EXPECT_TRUE(eventually([&] { return !process_alive(pid); }));
  auto gone = attach("t1");
  ASSERT_TRUE(gone);
  EXPECT_EQ((*gone)["args"][0], (json{{"reason", "gone"}, {"term_id", "t1"}}));
  EXPECT_EQ(exits("t1", before_close), 0u);  // a closed terminal's pump sends no exit
  EXPECT_EQ(audited("term.open").size(), 1u);
  EXPECT_EQ(audited("term.close").size(), 1u);
  // Closing again, or events without a usable term_id, change nothing.
  peer->emit("runner.term.close", json::array({{{"term_id", "t1"}}}));
  // A numeric term_id is not usable. The attach that follows is a round trip that lets the runner
  // handle both events before the audit counts are read.
  peer->emit("runner.term.open", json::array({{{"term_id", 7}}}));
  auto again = attach("t1");
  EXPECT_EQ(audited("term.close").size(), 1u);
  EXPECT_EQ(audited("term.open").size(), 1u);
}

TEST_F(Terminals, ShellExitKeepsTheSessionForReplay) {
  peer->emit("runner.term.open", json::array({{{"term_id", "t2"}}}));
  input("t2", "echo bye-bye; exit\n");
  // The shell's own exit is reported once, and the session stays attachable with its output.
  EXPECT_TRUE(eventually([&] { return exits("t2") == 1; }));
  auto replay = attach("t2");
  ASSERT_TRUE(replay);
  EXPECT_EQ((*replay)["event"], "runner.term.replay");
  EXPECT_NE(hx::base64_decode((*replay)["args"][0]["data"].get<std::string>())->find("bye-bye"),
            std::string::npos);
}

TEST_F(Terminals, ReplayIsTrimmedToTheNewestBytes) {
  peer->emit("runner.term.open", json::array({{{"term_id", "t3"}}}));
  // 300000 'a' push the output past the replay bound. The echoed line shows "END-$((6*7))", so
  // only the shell's computed "END-42" matches.
  input("t3", "head -c 300000 /dev/zero | tr '\\0' 'a'; echo; echo END-$((6*7))\n");
  EXPECT_TRUE(output_shows("t3", "END-42\r\n"));
  auto replay = attach("t3");
  ASSERT_TRUE(replay);
  const std::string bytes = hx::base64_decode((*replay)["args"][0]["data"].get<std::string>()).value();
  EXPECT_EQ(bytes.size(), TERMINAL_REPLAY_BYTES);
  const std::string all = output("t3");
  ASSERT_GT(all.size(), TERMINAL_REPLAY_BYTES);
  // The replay is exactly the newest TERMINAL_REPLAY_BYTES of everything streamed.
  EXPECT_EQ(bytes, all.substr(all.size() - TERMINAL_REPLAY_BYTES));
}

TEST_F(Terminals, ShellThatCannotStart) {
  ::setenv("SHELL", "/nonexistent/shell", 1);
  const auto from = peer->mark();
  peer->emit("runner.term.open", json::array({{{"term_id", "bad"}}}));
  ASSERT_TRUE(eventually([&] { return exits("bad", from) == 1; }));
  EXPECT_TRUE(output("bad", from).starts_with("\r\nCould not open terminal: ")) << output("bad", from);
  ASSERT_EQ(audited("term.open.error").size(), 1u);
  // A failed start is audited as term.open.error, never as term.open, and leaves no session
  // behind.
  EXPECT_TRUE(audited("term.open").empty());
  auto gone = attach("bad");
  ASSERT_TRUE(gone);
  EXPECT_EQ((*gone)["args"][0]["reason"], "gone");
}

TEST_F(Terminals, ReusedIdReplacesAndEndsTheOldSession) {
  peer->emit("runner.term.open", json::array({{{"term_id", "r"}}}));
  const int old_pid = shell_pid("r");
  ASSERT_GT(old_pid, 0);
  const auto reopen = peer->mark();
  // Opening a live id again must end the old shell and start a new one under the same id.
  peer->emit("runner.term.open", json::array({{{"term_id", "r"}}}));
  EXPECT_TRUE(eventually([&] { return !process_alive(old_pid); }));
  const int new_pid = shell_pid("r");
  EXPECT_NE(new_pid, old_pid);
  input("r", "exit\n");
  ASSERT_TRUE(eventually([&] { return exits("r", reopen) >= 1; }));
  // Only the new terminal's end is reported; the replaced one's pump was stopped. A task
  // answered after the exit shows the runner has sent whatever it was going to.
  json sentinel = run_task("runner.git", {{"task_id", "sentinel"}, {"op", "nothing"}}, 15s);
  ASSERT_EQ(sentinel["task_id"], "sentinel");
  // Exactly one exit since the reopen, the new shell's, even though both shells ended.
  EXPECT_EQ(exits("r", reopen), 1u);
}

TEST_F(Terminals, FullInputQueueNeverHoldsLaterEvents) {
  peer->emit("runner.term.open", json::array({{{"term_id", "slow"}}}));
  input("slow", "sleep 30\n");
  // Far more than the terminal takes while nothing reads it.
  input("slow", std::string(1 << 20, 'x'));
  // A later open, an attach and a task must still be answered while the first terminal's input is
  // backed up.
  peer->emit("runner.term.open", json::array({{{"term_id", "other"}}}));
  auto replay = attach("other");
  ASSERT_TRUE(replay);
  EXPECT_EQ((*replay)["event"], "runner.term.replay");
  json status = run_task("runner.git", {{"task_id", "after"}, {"op", "nothing"}}, 15s);
  // This test sets no project folder, so the error shows that the task was handled.
  EXPECT_EQ(status["error"],
            "No project folder is selected \xE2\x80\x94 choose a folder in the Halvanth app.");
  peer->emit("runner.term.close", json::array({{{"term_id", "slow"}}}));
  peer->emit("runner.term.close", json::array({{{"term_id", "other"}}}));
}

TEST_F(Terminals, AnotherAccountClosesThem) {
  peer->emit("runner.term.open", json::array({{{"term_id", "acc"}}}));
  const int pid = shell_pid("acc");
  ASSERT_GT(pid, 0);
  // Connecting as another account ends this account's terminals: the shell dies and the id is
  // gone.
  ASSERT_TRUE(connect("someone-else"));
  EXPECT_TRUE(eventually([&] { return !process_alive(pid); }));
  auto gone = attach("acc");
  ASSERT_TRUE(gone);
  EXPECT_EQ((*gone)["args"][0]["reason"], "gone");
}

// The app runs with its soft limit of descriptors raised; the commands and terminals the runner
// starts get back the soft limit it started with.
TEST_F(Terminals, CommandsAndTerminalsGetTheDescriptorLimitTheAppStartedWith) {
  hx::testing::StartedDescriptorLimit limit;
  // Both run_command's stdout and the terminal must print the soft limit recorded at start-up, not
  // the raised one.
  const std::string expected = "limit=" + std::to_string(limit.started()) + ".";
  const std::string show = "echo \"limit=$(ulimit -Sn).\"";
  json result = run_task("runner.run_command", {{"task_id", "lim"}, {"command", show}});
  EXPECT_EQ(result["stdout"], expected + "\n");
  peer->emit("runner.term.open", json::array({{{"term_id", "lim"}}}));
  input("lim", show + "\n");
  EXPECT_TRUE(output_shows("lim", expected)) << output("lim");
}

}  // namespace
}  // namespace hx::runner::test
