/*
 * Tests the platform path helpers against a home that belongs to the test. Data and log folders
 * follow XDG_DATA_HOME, and cache and config follow their own variables; each variable is used
 * only when its value is absolute. environment_home takes HOME, else USERPROFILE. resource_dir is
 * the test executable's folder. download_dir reads user-dirs.dirs under the config home and falls
 * back to Downloads in the home. The last table checks the user-dirs parser directly with a fixed
 * home.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "shell/unit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class PathsTest : public ::testing::Test {
 protected:
  // SetUp sets HOME and clears the XDG variables before each test, so variables set by one test do
  // not reach the next. USERPROFILE is not cleared here, which is why the test that sets it unsets
  // it at its end.
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_CACHE_HOME");
  }
  hx::test::TempDir home_;
};

TEST_F(PathsTest, DataAndLogFoldersFollowXdgDataHome) {
  EXPECT_EQ(hx::platform::data_dir("org.x.app"), home_.path() / ".local/share/org.x.app");
  // The log folder is the data folder plus "logs".
  EXPECT_EQ(hx::platform::log_dir("org.x.app"), home_.path() / ".local/share/org.x.app/logs");
  ::setenv("XDG_DATA_HOME", "/srv/data", 1);
  EXPECT_EQ(hx::platform::log_dir("org.x.app"), fs::path("/srv/data/org.x.app/logs"));
  // A relative value is not a valid base directory.
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  // A relative XDG_DATA_HOME is ignored, and the default under HOME is used.
  EXPECT_EQ(hx::platform::data_dir("org.x.app"), home_.path() / ".local/share/org.x.app");
}

TEST_F(PathsTest, CacheAndConfigFoldersFollowTheirXdgHomes) {
  EXPECT_EQ(hx::platform::cache_dir("org.x.app"), home_.path() / ".cache/org.x.app");
  EXPECT_EQ(hx::platform::config_dir("org.x.app"), home_.path() / ".config/org.x.app");
  ::setenv("XDG_CACHE_HOME", "/srv/cache", 1);
  ::setenv("XDG_CONFIG_HOME", "/srv/config", 1);
  EXPECT_EQ(hx::platform::cache_dir("org.x.app"), fs::path("/srv/cache/org.x.app"));
  EXPECT_EQ(hx::platform::config_dir("org.x.app"), fs::path("/srv/config/org.x.app"));
}

TEST_F(PathsTest, HomeIsTheVariable) { EXPECT_EQ(hx::platform::home_dir(), home_.path()); }

// The environment's home is HOME, else USERPROFILE, each as it is set, and nothing else.
TEST_F(PathsTest, EnvironmentHomeIsHomeElseUserProfileAsSet) {
  // An empty or relative value is returned as it is and does not fall through to the next
  // variable. Only when both are unset is the result nullopt.
  const std::optional<std::string> unset;
  const struct {
    std::optional<std::string> home, profile;
    std::optional<fs::path> found;
  } cases[] = {
      {"/h", "/p", fs::path("/h")},  {"", "/p", fs::path("")},  {"relative", unset, fs::path("relative")},
      {unset, "/p", fs::path("/p")}, {unset, "", fs::path("")}, {unset, unset, std::nullopt},
  };
  for (const auto& c : cases) {
    // Every case sets or unsets both variables, so no case depends on the one before it.
    for (const auto& [name, value] : {std::pair{"HOME", c.home}, std::pair{"USERPROFILE", c.profile}}) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
    EXPECT_EQ(hx::platform::environment_home(), c.found)
        << "HOME " << c.home.value_or("(unset)") << ", USERPROFILE " << c.profile.value_or("(unset)");
  }
  ::unsetenv("USERPROFILE");
}

TEST_F(PathsTest, ResourceFolderHoldsTheExecutable) {
  const auto dir = hx::platform::resource_dir();
  ASSERT_TRUE(dir);
  // The test executable itself must lie in the returned folder.
  EXPECT_TRUE(fs::exists(*dir / "halvanth_shell_tests"));
}

TEST_F(PathsTest, DownloadsFromUserDirsElseHomeDownloads) {
  // With no user-dirs.dirs file the default Downloads folder in the home is used.
  EXPECT_EQ(hx::platform::download_dir(), home_.path() / "Downloads");
  fs::create_directories(home_.path() / ".config");
  // "$HOME" in the entry expands to the home folder, giving home/Fetched.
  std::ofstream(home_.path() / ".config/user-dirs.dirs") << "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  EXPECT_EQ(hx::platform::download_dir(), home_.path() / "Fetched");
  ::setenv("XDG_CONFIG_HOME", (home_.path() / "elsewhere").c_str(), 1);
  // Once XDG_CONFIG_HOME points elsewhere, the file under .config is no longer read.
  EXPECT_EQ(hx::platform::download_dir(), home_.path() / "Downloads");
}

TEST(UserDirs, DownloadEntryTable) {
  // A fixed home lets the parser be checked without the environment.
  const fs::path home = "/home/u";
  struct Case {
    std::string text;
    std::optional<fs::path> expected;
  };
  // A value must be double-quoted and either absolute or start with "$HOME/". Any spelling that
  // names the home itself gives nullopt. Leading spaces are allowed, and commented or unquoted
  // lines are ignored. A later entry replaces an earlier one, so a later entry naming the home
  // cancels a valid earlier one.
  const std::vector<Case> cases = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", fs::path("/home/u/Downloads")},
      {"  XDG_DOWNLOAD_DIR=\"/data/dl\"", fs::path("/data/dl")},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", std::nullopt},
      // Every other spelling of the home folder means what "$HOME/" does: no folder.
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/.\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/./\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/x/..\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"/home/u\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"/home/u/\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"/home//u/.\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DOWNLOAD_DIR=\"/home/u/\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"relative\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/NoQuotes\n", std::nullopt},
      {"#XDG_DOWNLOAD_DIR=\"$HOME/Commented\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/A\"\nXDG_DOWNLOAD_DIR=\"$HOME/B\"\n", fs::path("/home/u/B")},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hx::platform::parse_user_dirs_download(c.text, home), c.expected);
  }
}

}  // namespace
