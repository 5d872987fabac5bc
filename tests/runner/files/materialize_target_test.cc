// "runner.materialize" creates and writes only under the resolved target folder: a sub-folder
// text whose ".." parts pass through folders outside the project makes none of them.
#include <set>

#include <gtest/gtest.h>

#include "runner/proc/proc_fixture.h"

namespace hx::runner::test {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

TEST_F(ProcTest, MaterializeMakesNothingOutsideTheProjectFolder) {
  const fs::path project = home.path() / "proj";
  fs::create_directories(project);
  set_root(project);
  const auto before = names_in(home.path());
  const std::string subdir = "x/../../stray/../proj/docs";
  auto r =
      run_task("runner.materialize",
               {{"task_id", "m1"}, {"subdir", subdir}, {"files", {{{"name", "a.txt"}, {"b64", "aGk="}}}}});
  EXPECT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["dir"], subdir);
  EXPECT_EQ(r["materialized"], json::array({"a.txt"}));
  EXPECT_EQ(names_in(home.path()), before);  // no "stray" beside the project
  EXPECT_EQ(names_in(project), std::set<std::string>{"docs"});
  EXPECT_EQ(read_file(project / "docs" / "a.txt"), "hi");
}

}  // namespace
}  // namespace hx::runner::test
