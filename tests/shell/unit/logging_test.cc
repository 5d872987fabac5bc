/*
 * Tests install_logging, which sets up spdlog loggers. Each line is written once to each of two
 * files in the log folder and twice to standard output, one copy per output sink. Each test
 * installs logging, captures standard output with googletest, logs, and then calls
 * spdlog::shutdown. The shutdown flushes and drops the registered loggers, so the next install
 * starts from an empty registry. The cases cover line routing, one logger per target, size-based
 * rotation, a folder that cannot be created, and the folder's permissions.
 */
#include "shell/logging.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string_view>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "shell/unit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

// The search restarts one character past each match, so overlapping matches count: "aa" in "aaa"
// gives 2.
std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(Logging, EachLineReachesBothFilesAndStandardOutputTwice) {
  const hx::test::TempDir dir;
  const fs::path logs = dir.path() / "nested" / "logs";
  hx::shell::install_logging(logs, "Halvanth");
  testing::internal::CaptureStdout();
  spdlog::info("halvanth-desktop: shell line");
  spdlog::get("halvanth_desktop_lib::auth_proxy")->warn("auth_proxy: proxy line");
  spdlog::debug("halvanth-desktop: below the level");
  // stdout is flushed before the capture ends, so buffered lines are not missed.
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  // Shutting down before reading the files makes sure their contents are flushed.
  spdlog::shutdown();

  // Two copies per line on standard output, one for each output sink. The debug line is below the
  // level and appears nowhere.
  EXPECT_EQ(count(out, "halvanth-desktop: shell line"), 2u);
  EXPECT_EQ(count(out, "[halvanth_desktop_lib::auth_proxy][warning] auth_proxy: proxy line"), 2u);
  EXPECT_EQ(count(out, "below the level"), 0u);
  for (const char* name : {"Halvanth.log", "halvanth-desktop.log"}) {
    SCOPED_TRACE(name);
    const std::string file = read_file(logs / name);
    // File lines carry "[logger][level]". Lines sent through the default logger are tagged
    // halvanth_desktop_lib.
    EXPECT_EQ(count(file, "[halvanth_desktop_lib][info] halvanth-desktop: shell line"), 1u);
    EXPECT_EQ(count(file, "[halvanth_desktop_lib::auth_proxy][warning] auth_proxy: proxy line"), 1u);
  }
}

TEST(Logging, EveryTargetHasALogger) {
  const hx::test::TempDir dir;
  hx::shell::install_logging(dir.path(), "Halvanth");
  // Every name in kLogTargets must be registered, so a target added there without a logger fails
  // here.
  for (const auto target : hx::shell::kLogTargets) {
    EXPECT_NE(spdlog::get(std::string(target)), nullptr) << target;
  }
  EXPECT_EQ(spdlog::default_logger()->name(), "halvanth_desktop_lib");
  spdlog::shutdown();
}

TEST(Logging, FilesRotateAtTheSizeLimit) {
  const hx::test::TempDir dir;
  hx::shell::install_logging(dir.path(), "Halvanth");
  testing::internal::CaptureStdout();
  const std::string filler(200, 'x');
  // 400 lines of more than 200 bytes each are written, enough that the test expects a rotated file
  // beside the current one.
  for (int i = 0; i < 400; ++i) spdlog::info("halvanth-desktop: {} {}", i, filler);
  testing::internal::GetCapturedStdout();
  spdlog::shutdown();
  for (const char* name : {"Halvanth", "halvanth-desktop"}) {
    SCOPED_TRACE(name);
    // The current file is name.log and the older one name.1.log. The last line, 399, must be in
    // the current file, and no .2.log may exist.
    const fs::path current = dir.path() / (std::string(name) + ".log");
    const fs::path older = dir.path() / (std::string(name) + ".1.log");
    ASSERT_TRUE(fs::exists(current));
    ASSERT_TRUE(fs::exists(older));
    EXPECT_LE(fs::file_size(current), hx::shell::kLogFileMaxBytes);
    EXPECT_LE(fs::file_size(older), hx::shell::kLogFileMaxBytes);
    EXPECT_FALSE(fs::exists(dir.path() / (std::string(name) + ".2.log")));
    EXPECT_NE(read_file(current).find("halvanth-desktop: 399 "), std::string::npos);
  }
}

TEST(Logging, AnUnwritableFolderLeavesStandardOutput) {
  const hx::test::TempDir dir;
  // A regular file sits where the log folder's parent should be, so the folder cannot be created.
  std::ofstream(dir.path() / "file") << "not a folder";
  hx::shell::install_logging(dir.path() / "file" / "logs", "Halvanth");
  testing::internal::CaptureStdout();
  spdlog::info("halvanth-desktop: still logged");
  const std::string out = testing::internal::GetCapturedStdout();
  spdlog::shutdown();
  // Both standard output sinks still work when the file sinks could not be made.
  EXPECT_EQ(count(out, "still logged"), 2u);
}

// lstat does not follow links. The result is 0 on failure, so a mode check then fails instead of
// reading an uninitialised value.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// The log folder is open to no other account, however it was found, under the usual umask; a
// link in its place is neither followed nor changed, still takes the files, and is named in one
// line.
TEST(Logging, TheLogFolderIsOpenToNoOtherAccount) {
  // Each case prepares the logs path before install_logging runs. The target "elsewhere" is always
  // a 0755 folder, used as the link target in the third case.
  const struct {
    const char* what;
    void (*layout)(const fs::path& logs, const fs::path& elsewhere);
  } cases[] = {
      {"missing", [](const fs::path&, const fs::path&) {}},
      {"a folder of 0755",
       [](const fs::path& logs, const fs::path&) {
         fs::create_directories(logs);
         fs::permissions(logs, fs::perms(0755));
       }},
      {"a link to a folder of 0755",
       [](const fs::path& logs, const fs::path& elsewhere) {
         fs::create_directory_symlink(elsewhere, logs);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const hx::test::TempDir dir;
    const fs::path logs = dir.path() / "app" / "logs";
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(logs.parent_path());
    fs::create_directories(elsewhere);
    fs::permissions(elsewhere, fs::perms(0755));
    c.layout(logs, elsewhere);
    // Whether logs is a link is recorded before the install, because the expectations differ for a
    // link.
    const bool linked = fs::is_symlink(logs);
    // The umask is set only around the install and restored right after, so other tests keep
    // theirs.
    const mode_t previous = ::umask(022);
    testing::internal::CaptureStdout();
    hx::shell::install_logging(logs, "Halvanth");
    const std::string out = testing::internal::GetCapturedStdout();
    ::umask(previous);
    spdlog::shutdown();
    // In every case the link target keeps 0755, so the permission change never goes through the
    // link.
    EXPECT_EQ(mode_of(elsewhere) & 07777, 0755u);
    if (linked) {
      EXPECT_TRUE(fs::is_symlink(logs));
      const std::string line = fmt::format("halvanth-desktop: {} is left as it is", logs.string());
      EXPECT_EQ(count(out, line), 2u) << out;  // once per standard output sink
      // The log files are still created through the link, inside the target folder.
      for (const auto name : {std::string_view("Halvanth"), hx::shell::kProgramLogFile}) {
        EXPECT_TRUE(fs::is_regular_file(elsewhere / (std::string(name) + ".log"))) << name;
      }
    } else {
      EXPECT_EQ(mode_of(logs) & 07777, 0700u) << std::oct << (mode_of(logs) & 07777);
      // For a real or missing folder the install prints nothing and leaves the folder at 0700.
      EXPECT_EQ(out, "");
    }
  }
}

}  // namespace
