// Files in the project folder that are not regular files (a FIFO, a link to a character device): every file
// task answers at once with its read or write error instead of blocking the event chain or reading without
// end, and later events are still delivered.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/base64.h"
#include "runner/files/files_fixture.h"
#include "runner/files/project_wire_fixture.h"

namespace hx::runner::test {
namespace {

namespace fs = std::filesystem;

class NonRegularFiles : public ProjectWireTest {};

struct NonRegularCase {
  std::string event;
  json request;
  std::string error;  // empty: the task succeeds
};

TEST_F(NonRegularFiles, FifoAndDeviceAreRefusedAndLaterEventsStillArrive) {
  set_mode("auto");
  auto made = run_task("runner.run_command", {{"task_id", "mk"}, {"command", "mkfifo p"}});
  ASSERT_EQ(made["exit_code"], 0) << made.dump();
  struct stat st {};
  ASSERT_EQ(::stat((project / "p").c_str(), &st), 0);
  ASSERT_TRUE(S_ISFIFO(st.st_mode));
  fs::create_symlink("/dev/zero", project / "zero");

  const std::vector<NonRegularCase> cases = {
      {"runner.read_file", {{"path", "p"}}, "could not read p: not a regular file"},
      {"runner.fs.read_bytes", {{"path", "zero"}}, "could not read zero: not a regular file"},
      {"runner.fs.read_bytes", {{"path", "p"}}, "could not read p: not a regular file"},
      {"runner.write_file", {{"path", "p"}, {"content", "x"}}, "could not write p: not a regular file"},
      {"runner.fs.write_bytes",
       {{"path", "p"}, {"content_b64", "eA=="}},
       "could not write p: not a regular file"},
      {"runner.edit_file", {{"path", "p"}, {"old_string", "a"}}, "could not read p: not a regular file"},
      {"runner.materialize",
       {{"subdir", ""}, {"files", {{{"name", "p"}, {"b64", "eA=="}}}}},
       "could not write p: not a regular file"},
      {"runner.list_dir", {{"path", "."}}, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.event + " " + c.request.dump());
    json request = c.request;
    request["task_id"] = "s" + std::to_string(i);
    const auto from = send(c.event, request);
    const json answer = answer_of(request["task_id"], from);
    ASSERT_FALSE(answer.is_null()) << "no answer";
    if (c.error.empty()) {
      EXPECT_FALSE(answer.contains("error")) << answer.dump();
    } else {
      EXPECT_EQ(answer.value("error", ""), c.error);
    }
  }
  // Nothing was written through the FIFO or the link, and the list shows both as they are.
  ASSERT_EQ(::stat((project / "p").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  auto listed = run_task("runner.list_dir", {{"task_id", "ls"}});
  EXPECT_EQ(listed["stdout"], "p\nzero");
}

TEST_F(NonRegularFiles, CodeThatLeavesAFifoReturnsItsOtherFiles) {
  set_root("");
  const std::string code = "import os\nos.mkfifo('p')\nopen('out.txt', 'w').write('ok')\nprint('made')\n";
  auto r = run_task("runner.run_code", {{"task_id", "c1"}, {"code", code}});
  ASSERT_EQ(r["exit_code"], 0) << r.dump();
  std::vector<std::string> names;
  for (const auto& f : r["files"]) names.push_back(f["name"]);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"__halvanth_main__.py", "out.txt"}));
}

}  // namespace
}  // namespace hx::runner::test
