/*
 * Tests StagedFile, which writes new content under a temporary name beside a target, is sealed
 * against that target and commit then moves it over the target. The fixture makes a private
 * temporary directory holding an "app" file with content "old" and mode 0750 (owner_all 0700,
 * group_read 040, group_exec 010), and removes the directory after each test. Commit must keep the
 * target's mode and leave no staged name behind. It must refuse a staged name that was replaced or
 * removed, and a target outside the staged file's directory.
 */
#include "platform/staged_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/private_files.h"

namespace hx::platform {
namespace {

namespace fs = std::filesystem;

class StagedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = make_private_temp_dir("staged-file-test-");
    ASSERT_TRUE(made) << made.error();
    dir = *made;
    std::ofstream(dir / "app") << "old";
    fs::permissions(dir / "app", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Reads every byte in binary mode, so the comparison sees the file exactly as stored.
  static std::string content(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir;
};

TEST_F(StagedFileTest, CommitPutsTheSealedFileInPlaceWithTheTargetsMode) {
  auto staged = StagedFile::create(dir, ".staged-");
  ASSERT_TRUE(staged) << staged.error();
  ASSERT_TRUE(staged->write("new"));
  ASSERT_TRUE(staged->seal(dir / "app"));
  // value_or turns a failed read into an empty string, which then fails the comparison.
  EXPECT_EQ(staged->read_all().value_or(""), "new");
  // The path is kept before commit because it is checked for absence afterwards.
  const fs::path staged_path = staged->path();
  ASSERT_TRUE(staged->commit(dir / "app"));
  EXPECT_EQ(content(dir / "app"), "new");
  EXPECT_EQ(fs::status(dir / "app").permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_FALSE(fs::exists(staged_path));
}

// Whatever stands under the staged name once it no longer leads to the file we wrote is never
// moved over the target.
TEST_F(StagedFileTest, CommitRefusesAStagedNameThatNoLongerLeadsToOurFile) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& staged)> swap;
    std::string error;  // after the staged file's path
  };
  const std::vector<Case> cases = {
      {"another file renamed over it",
       [&](const fs::path& staged) {
         std::ofstream(dir / "planted") << "planted";
         fs::rename(dir / "planted", staged);
       },
       ": replaced while it was being installed"},
      {"a link to the file we wrote",
       [&](const fs::path& staged) {
         fs::rename(staged, dir / "moved");
         fs::create_symlink(dir / "moved", staged);
       },
       ": replaced while it was being installed"},
      {"removed", [](const fs::path& staged) { fs::remove(staged); }, ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto staged = StagedFile::create(dir, ".staged-");
    ASSERT_TRUE(staged) << staged.error();
    ASSERT_TRUE(staged->write("new"));
    ASSERT_TRUE(staged->seal(dir / "app"));
    c.swap(staged->path());
    const auto committed = staged->commit(dir / "app");
    ASSERT_FALSE(committed);
    // Each error is the staged path followed by the case's suffix. In every case the target still
    // holds "old" and is a regular file, not a link.
    EXPECT_EQ(committed.error(), staged->path().string() + c.error);
    EXPECT_EQ(content(dir / "app"), "old");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "app")));
    std::error_code ec;
    // Only the symlink case leaves "moved" behind; the error_code overload keeps the removal from
    // throwing in the other cases.
    fs::remove(dir / "moved", ec);
  }
  auto elsewhere = StagedFile::create(dir, ".staged-");
  ASSERT_TRUE(elsewhere);
  // A target in a subdirectory is refused even though nothing was written or sealed, because it
  // does not share the staged file's directory.
  const auto refused = elsewhere->commit(dir / "sub" / "app");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (dir / "sub" / "app").string() + ": not beside the staged file");
}

}  // namespace
}  // namespace hx::platform
