/*
 * Tests close_app_folders under a home that belongs to the test, with the XDG variables unset so
 * the folders fall back to the defaults under .local/share, .cache and .config. Before each test
 * the fixture sets HOME and a umask of 022, and it restores the old umask afterwards. Each test
 * lays out folders, calls close_app_folders, and checks two things: the list of folders it left
 * alone, and each folder's permission bits as octal_mode reads them.
 */
#include "shell/app_folders.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/private_files.h"
#include "shell/unit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kId = "org.x.app";

// lstat reports a link's own mode rather than its target's, and a failed call gives "missing".
// Masking with 07777 keeps the permission and special bits, so a private folder prints as "0700".
std::string octal_mode(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  char text[8];
  std::snprintf(text, sizeof text, "%04o", st.st_mode & 07777);
  return text;
}

// The app's folders under a home of the test's own, found through the XDG defaults.
class AppFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) ::unsetenv(name);
    // 022 is the usual umask. Under it a plain mkdir gives 0755, so a 0700 result has to come from
    // close_app_folders itself.
    previous_umask_ = ::umask(022);
  }
  void TearDown() override { ::umask(previous_umask_); }

  std::map<std::string, std::string> modes() const {
    return {{"data", octal_mode(data_)}, {"cache", octal_mode(cache_)}, {"config", octal_mode(config_)}};
  }
  // The mode is set after creation because create_directories is subject to the umask.
  static void folder_at(const fs::path& dir, fs::perms mode) {
    fs::create_directories(dir);
    fs::permissions(dir, mode);
  }

  hx::test::TempDir home_;
  fs::path data_ = home_.path() / ".local/share" / kId;
  fs::path cache_ = home_.path() / ".cache" / kId;
  fs::path config_ = home_.path() / ".config" / kId;
  mode_t previous_umask_ = 0;
};

TEST_F(AppFoldersTest, ANewHomeGetsPrivateDataAndCacheFoldersAndNoConfigFolder) {
  EXPECT_TRUE(hx::shell::close_app_folders(kId).empty());
  EXPECT_EQ(modes(),
            (std::map<std::string, std::string>{{"data", "0700"}, {"cache", "0700"}, {"config", "missing"}}));
}

TEST_F(AppFoldersTest, FoldersOfAnEarlierVersionAreClosed) {
  for (const auto& dir : {data_, cache_, config_}) folder_at(dir, fs::perms(0755));
  EXPECT_TRUE(hx::shell::close_app_folders(kId).empty());
  EXPECT_EQ(modes(),
            (std::map<std::string, std::string>{{"data", "0700"}, {"cache", "0700"}, {"config", "0700"}}));
}

// The cache folder is a link to a 0755 folder. It must be reported with kFolderIsLink, stay a
// link, and leave its target's mode unchanged, while the data folder is still closed.
TEST_F(AppFoldersTest, ALinkInPlaceOfTheCacheIsLeftAndNamed) {
  const fs::path elsewhere = home_.path() / "elsewhere";
  folder_at(elsewhere, fs::perms(0755));
  fs::create_directories(cache_.parent_path());
  fs::create_directory_symlink(elsewhere, cache_);
  const auto left = hx::shell::close_app_folders(kId);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].dir, cache_);
  EXPECT_EQ(left[0].reason, hx::platform::kFolderIsLink);
  EXPECT_TRUE(fs::is_symlink(cache_));
  EXPECT_EQ(octal_mode(elsewhere), "0755");
  EXPECT_EQ(octal_mode(data_), "0700");
}

}  // namespace
