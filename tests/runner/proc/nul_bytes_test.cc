// A NUL byte in a text that reaches a program or the file system would cut the text there,
// while the approval request and the audit log show all of it: such a request is refused
// before anything is asked or run.
#include <gtest/gtest.h>

#include "runner/proc/proc_fixture.h"

namespace hx::runner::test {
namespace {

namespace fs = std::filesystem;

std::string with_nul(std::string_view before, std::string_view after) {
  std::string s(before);
  s += '\0';
  s += after;
  return s;
}

struct NulCase {
  std::string event;
  json request;
  std::string error;
};

TEST_F(ProcTest, TextsWithANulByteAreRefusedBeforeTheGateAndNothingRuns) {
  hx::test::TempDir project;
  set_root(project.path());
  set_mode("approve");
  const std::vector<NulCase> cases = {
      {"runner.run_command",
       {{"command", with_nul("echo A", "; echo B")}},
       "invalid command: contains a NUL byte"},
      {"runner.run_command",
       {{"command", with_nul("touch made", "")}},
       "invalid command: contains a NUL byte"},
      {"runner.run_code", {{"code", with_nul("open('made', 'w')", "")}}, "invalid code: contains a NUL byte"},
      {"runner.git",
       {{"op", "commit"}, {"message", with_nul("checkpoint", "x")}},
       "invalid message: contains a NUL byte"},
      {"runner.git",
       {{"op", "commit"}, {"path", with_nul("a.txt", "b")}},
       "invalid path: contains a NUL byte"},
      {"runner.git", {{"op", "revert"}, {"sha", with_nul("HEAD", "~1")}}, "invalid sha: contains a NUL byte"},
      {"runner.git", {{"op", "diff"}, {"sha", with_nul("HEAD", "")}}, "invalid sha: contains a NUL byte"},
      {"runner.write_file",
       {{"path", with_nul("made", ".txt")}, {"content", "x"}},
       "invalid path: contains a NUL byte"},
      {"runner.edit_file",
       {{"path", with_nul("made", ".txt")}, {"old_string", "x"}, {"new_string", "y"}},
       "invalid path: contains a NUL byte"},
      {"runner.read_file", {{"path", with_nul("a", "")}}, "invalid path: contains a NUL byte"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.event + " " + c.request.dump());
    json request = c.request;
    const std::string task_id = "n" + std::to_string(i);
    request["task_id"] = task_id;
    const auto from = send(c.event, request);
    // Gated tasks are answered without a decision: the refusal comes before the gate.
    const json r = result_of(task_id, from, 15s);
    ASSERT_FALSE(r.is_null()) << "no answer";
    EXPECT_EQ(r.value("error", ""), c.error);
    EXPECT_EQ(r["exit_code"], nullptr);
    EXPECT_EQ(peer->events("runner.approval_request", from).size(), 0u);
  }
  EXPECT_TRUE(audited("run_command.start").empty());
  EXPECT_TRUE(audited("run_code.start").empty());
  EXPECT_TRUE(audited("git.commit").empty());
  EXPECT_TRUE(audited("write_file.done").empty());
  EXPECT_TRUE(audited("edit_file.done").empty());
  EXPECT_TRUE(fs::is_empty(project.path()));  // no file made, no repository started
}

}  // namespace
}  // namespace hx::runner::test
