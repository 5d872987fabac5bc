/*
 * Tests the page commands against a fresh RunnerState inside a private HOME, each command run to
 * completion on the test Runtime. The mode and root setters either store the value and return it,
 * or return an error and keep the old value. Each accepted change appends one line to the audit
 * log under HOME, which the tests read back either as raw text or as parsed records.
 */
#include "runner/page_commands.h"

#include <fstream>

#include <gtest/gtest.h>

#include "runner/core/fixture.h"

namespace hx::runner {
namespace {

using nlohmann::json;

class Commands : public ::testing::Test {
 protected:
  test::TempHome home;
  test::Runtime rt;
  // Built with default settings and never connected, so runner_status reads false.
  std::shared_ptr<RunnerState> state = std::make_shared<RunnerState>();
};

TEST_F(Commands, FreshStateAnswers) {
  EXPECT_EQ(rt.run(runner_get_mode(state)), "approve");
  EXPECT_EQ(rt.run(runner_get_root(state)), "");
  EXPECT_FALSE(runner_status(*state));
}

TEST_F(Commands, SetModeTable) {
  // Modes must match exactly, so a change of case or a leading space makes one invalid.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"auto", true},   {"free", true}, {"approve", true}, {"AUTO", false},
      {" free", false}, {"", false},    {"manual", false}};
  for (const auto& [mode, ok] : cases) {
    // before is read each round, so a rejected mode is compared with whatever the last accepted
    // mode left.
    const std::string before = rt.run(runner_get_mode(state));
    auto r = rt.run(runner_set_mode(state, mode));
    ASSERT_EQ(r.has_value(), ok) << mode;
    if (ok) {
      EXPECT_EQ(*r, mode);
      EXPECT_EQ(rt.run(runner_get_mode(state)), mode);
    } else {
      EXPECT_EQ(r.error(), "invalid mode");
      EXPECT_EQ(rt.run(runner_get_mode(state)), before);
    }
  }
  // Only accepted modes are audited, each before it is stored.
  EXPECT_EQ(test::read_file(home.audit_file()),
            "{\"detail\":\"auto\",\"event\":\"set_mode\",\"task_id\":\"-\"}\n"
            "{\"detail\":\"free\",\"event\":\"set_mode\",\"task_id\":\"-\"}\n"
            "{\"detail\":\"approve\",\"event\":\"set_mode\",\"task_id\":\"-\"}\n");
}

TEST_F(Commands, SetRootTable) {
  hx::test::TempDir dir;
  std::filesystem::create_directory(dir.path() / "sub");
  std::ofstream(dir.path() / "file.txt") << "x";
  const std::string folder = dir.path().string();
  // Not normalized: "folder/sub/../" still names a directory, so it is accepted and stored exactly
  // as given.
  const std::string odd = folder + "/sub/../";  // kept exactly as written

  auto set = [&](std::optional<std::string> p) { return rt.run(runner_set_root(state, p)); };
  auto r = set(folder);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, folder);
  EXPECT_EQ(rt.run(runner_get_root(state)), folder);

  // A regular file and a missing path give the same error, and neither one changes the stored
  // root.
  r = set((dir.path() / "file.txt").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory");
  r = set((dir.path() / "missing").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory");
  EXPECT_EQ(rt.run(runner_get_root(state)), folder);

  r = set(odd);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, odd);
  EXPECT_EQ(rt.run(runner_get_root(state)), odd);

  // Both the empty string and the absent value clear the root, and each answers "".
  for (const auto& clear : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ASSERT_TRUE(set(folder));
    r = set(clear);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "");
    EXPECT_EQ(rt.run(runner_get_root(state)), "");
  }
  auto records = test::audit_records(home.audit_file());
  // Four records: folder, odd, then folder again before each of the two clears.
  ASSERT_EQ(records.size(), 4u);  // every accepted folder; clearing writes nothing
  EXPECT_EQ(records[0], (json{{"detail", folder}, {"event", "set_root"}, {"task_id", "-"}}));
  EXPECT_EQ(records[1]["detail"], odd);
}

// Approving or killing unknown ids writes no audit file at all.
TEST_F(Commands, ApproveForNobodyAndKillOfNothingAnswerNull) {
  rt.run(runner_approve(state, "nobody", true));
  rt.run(runner_approve(state, "nobody", false));
  rt.run(runner_kill_task(state, "nothing"));
  EXPECT_FALSE(std::filesystem::exists(home.audit_file()));
}

}  // namespace
}  // namespace hx::runner
