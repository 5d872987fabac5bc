// The temporary workspace of a command or code task holds the task's scripts, inputs and
// outputs: only the user may enter it.
#include <gtest/gtest.h>

#include "runner/proc/proc_fixture.h"

namespace hx::runner::test {
namespace {

struct WorkspaceCase {
  std::string event;
  json request;
  std::string stdout_text;
};

TEST_F(ProcTest, TaskWorkspacesAreTheUsersOwn) {
  const std::vector<WorkspaceCase> cases = {
      {"runner.run_command", {{"command", "stat -c %a ."}}, "700\n"},
      {"runner.run_code",
       {{"code", "import os, stat\nprint(oct(stat.S_IMODE(os.stat('.').st_mode)))\n"}},
       "0o700\n"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].event);
    json request = cases[i].request;
    request["task_id"] = "w" + std::to_string(i);
    auto r = run_task(cases[i].event, request);
    EXPECT_EQ(r["exit_code"], 0) << r.dump();
    EXPECT_EQ(r["stdout"], cases[i].stdout_text);
  }
}

}  // namespace
}  // namespace hx::runner::test
