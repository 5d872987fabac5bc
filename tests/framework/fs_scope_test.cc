// The folder the fs scope opens to pages: never the home folder, whatever spelling or link
// leads there, nor an ancestor of it, nor "/".
#include "framework/modules/fs_scope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/unit/temp_dir.h"

namespace hx::fw::detail {
namespace {

namespace fs = std::filesystem;

class FsScopeFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* home = std::getenv("HOME")) saved_home = home;
    home = temp.path() / "home";
    fs::create_directories(home / "Downloads");
    fs::create_symlink(home, temp.path() / "home_link");
    ::setenv("HOME", home.c_str(), 1);
    granted.allow = {R"({"path":"$DOWNLOAD"})", R"({"path":"$DOWNLOAD/**"})"};
  }
  void TearDown() override {
    if (saved_home) {
      ::setenv("HOME", saved_home->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  hx::test::TempDir temp;
  fs::path home;
  std::optional<std::string> saved_home;
  Scope granted;
};

TEST_F(FsScopeFolder, HomeItsAncestorsAndTheRootAreNeverOpened) {
  struct Case {
    fs::path downloads;
    bool opens;
  };
  const std::vector<Case> cases = {
      {home / "Downloads", true},
      {home / ".." / "home" / "Downloads", true},
      {temp.path() / "home_link" / "Downloads", true},
      {home, false},
      {home.string() + "/", false},
      {home / ".", false},
      {home / "Downloads" / "..", false},
      {temp.path() / "home_link", false},
      {temp.path(), false},
      {"/", false},
  };
  for (const auto& c : cases) {
    const auto opened = open_fs_scope(granted, c.downloads);
    EXPECT_EQ(opened.has_value(), c.opens) << c.downloads;
    if (!c.opens && !opened) {
      EXPECT_EQ(opened.error(), "no folder is open to pages") << c.downloads;
    }
  }
}

}  // namespace
}  // namespace hx::fw::detail
