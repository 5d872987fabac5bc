// "runner.run_code" against the socket.io test peer with a real Python.
#include "platform/base64.h"
#include "runner/proc/proc_fixture.h"

namespace hx::runner::test {
namespace {

using CodeTasks = ProcTest;

json file_named(const json& files, const std::string& name) {
  for (const auto& f : files) {
    if (f["name"] == name) return f;
  }
  return json();
}

std::string decoded(const json& file) { return hx::base64_decode(file.value("b64", "")).value_or("<bad>"); }

TEST_F(CodeTasks, PrintReturnsTheScriptAmongTheFiles) {
  // The script prints 1 and then its working folder, so the second stdout line names the folder
  // the runner chose.
  const std::string code = "import os\nprint(1)\nprint(os.getcwd())\n";
  json result = run_task("runner.run_code", {{"task_id", "p1"}, {"code", code}});
  EXPECT_EQ(result["exit_code"], 0);
  const std::string out = result["stdout"];
  ASSERT_TRUE(out.starts_with("1\n")) << out;
  // Drops the leading "1\n" and the trailing newline: for "1\n/tmp/abc\n" (11 bytes) substr(2, 8)
  // gives "/tmp/abc".
  const std::string temp = out.substr(2, out.size() - 3);
  // The temporary working folder is gone once the task has answered.
  EXPECT_FALSE(std::filesystem::exists(temp)) << temp;
  // Without inputs, the only returned file is the script itself, under the fixed name
  // __halvanth_main__.py, with its bytes and size.
  ASSERT_EQ(result["files"].size(), 1u);
  json script = file_named(result["files"], "__halvanth_main__.py");
  EXPECT_EQ(decoded(script), code);
  EXPECT_EQ(script["size"], code.size());
  ASSERT_EQ(audited("run_code.start").size(), 1u);
  // The start record's detail is the working folder the script ran in.
  EXPECT_EQ(audited("run_code.start")[0]["detail"], temp);
  EXPECT_EQ(audited("run_code.done")[0]["detail"], "exit=Some(0)");
}

TEST_F(CodeTasks, InputAndWorkspaceFilesAndProducedFiles) {
  const std::string code =
      "import os\n"
      "here = os.path.dirname(os.path.abspath(__file__))\n"
      "print(open(os.path.join(here, 'inputs', 'data.csv')).read(), end='')\n"
      "print(sorted(os.listdir(os.path.join(here, 'inputs'))))\n"
      "open('out.txt', 'w').write('made')\n"
      "os.mkdir('sub')\n"
      "open('sub/deep.txt', 'w').write('no')\n";
  // Input files land under inputs/ next to the script. "../x.csv" arrives as x.csv in inputs/, and
  // empty.csv with an empty "b64" is not written at all, as the listing on the next lines shows.
  json request = {{"task_id", "f1"},
                  {"code", code},
                  {"input_files", json::array({{{"name", "data.csv"}, {"b64", hx::base64_encode("a,b\n")}},
                                               {{"name", "../x.csv"}, {"b64", hx::base64_encode("x")}},
                                               {{"name", "empty.csv"}, {"b64", ""}}})},
                  {"workspace_files", json::array({{{"name", "w.txt"}, {"b64", hx::base64_encode("ws")}}})}};
  json result = run_task("runner.run_code", request);
  EXPECT_EQ(result["exit_code"], 0) << result.dump();
  // Only data.csv and x.csv are listed: the input with empty content left no file.
  EXPECT_EQ(result["stdout"], "a,b\n['data.csv', 'x.csv']\n");
  std::vector<std::string> names;
  for (const auto& f : result["files"]) names.push_back(f["name"]);
  std::sort(names.begin(), names.end());
  // The result's file order is not fixed, so the names are sorted first. Files made in a subfolder
  // (sub/deep.txt) and the inputs are not returned; workspace files are.
  EXPECT_EQ(names, (std::vector<std::string>{"__halvanth_main__.py", "out.txt", "w.txt"}));
  EXPECT_EQ(decoded(file_named(result["files"], "out.txt")), "made");
  EXPECT_EQ(decoded(file_named(result["files"], "w.txt")), "ws");
}

// With a project folder set, the script runs in that folder, no files are returned, what it writes
// stays, and workspace files are not copied into it.
TEST_F(CodeTasks, ProjectFolderRunsThereAndReturnsNoFiles) {
  hx::test::TempDir project;
  set_root(project.path());
  json result =
      run_task("runner.run_code",
               {{"task_id", "r1"},
                {"code", "import os\nprint(os.getcwd())\nopen('kept.txt','w').write('k')\n"},
                {"workspace_files", json::array({{{"name", "w.txt"}, {"b64", hx::base64_encode("ws")}}})}});
  EXPECT_EQ(result["stdout"], project.path().string() + "\n");
  EXPECT_EQ(result["files"], json::array());
  EXPECT_TRUE(std::filesystem::exists(project.path() / "kept.txt"));
  EXPECT_FALSE(std::filesystem::exists(project.path() / "w.txt"));
  EXPECT_EQ(audited("run_code.start")[0]["detail"], project.path().string());
}

TEST_F(CodeTasks, ErrorsAndEmptyCode) {
  // A raising script gives a nonzero exit code and Python's traceback in stderr.
  json result = run_task("runner.run_code", {{"task_id", "x1"}, {"code", "raise ValueError('boom')\n"}});
  EXPECT_NE(result["exit_code"], 0);
  EXPECT_NE(result["stderr"].get<std::string>().find("Traceback"), std::string::npos);
  EXPECT_NE(result["stderr"].get<std::string>().find("ValueError: boom"), std::string::npos);

  // A request without "code" still runs and exits with 0.
  result = run_task("runner.run_code", {{"task_id", "x2"}});
  EXPECT_EQ(result["exit_code"], 0);

  result = run_task("runner.run_code",
                    {{"task_id", "x3"}, {"code", "import time\ntime.sleep(30)\n"}, {"timeout_seconds", 1}});
  EXPECT_EQ(result["error"], "timed out");
  ASSERT_EQ(audited("run_code.timeout").size(), 1u);
  // The timeout record carries an empty detail.
  EXPECT_EQ(audited("run_code.timeout")[0]["detail"], "");

  // The root is set to a folder that is then deleted, so starting Python fails and the error
  // carries the "could not start python3: " prefix.
  auto gone = std::make_unique<hx::test::TempDir>();
  set_root(gone->path());
  gone.reset();
  result = run_task("runner.run_code", {{"task_id", "x4"}, {"code", "print(1)"}});
  EXPECT_TRUE(result["error"].get<std::string>().starts_with("could not start python3: ")) << result.dump();
}

}  // namespace
}  // namespace hx::runner::test
