// The folder the fs scope opens to pages: never the home folder, whatever spelling or link
// leads there, nor an ancestor of it, nor "/". What the fs module reads there is a regular
// file of at most 256 MiB: anything else answers at once, without waiting or filling memory.
#include "framework/modules/fs_scope.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "framework/modules/modules.h"
#include "framework/module_core.h"
#include "platform/writerless_fifo.h"
#include "shell/unit/temp_dir.h"

namespace hx::fw::detail {
namespace {

namespace fs = std::filesystem;

class FsScopeFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* home = std::getenv("HOME")) saved_home = home;
    if (const char* config = std::getenv("XDG_CONFIG_HOME")) saved_config = config;
    ::unsetenv("XDG_CONFIG_HOME");  // so Downloads is the home's own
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
    if (saved_config) ::setenv("XDG_CONFIG_HOME", saved_config->c_str(), 1);
  }

  hx::test::TempDir temp;
  fs::path home;
  std::optional<std::string> saved_home, saved_config;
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

// The fs module's reads on the blocking pool, as a page's calls run them.
class FsModuleReads : public FsScopeFolder {
 protected:
  void SetUp() override {
    FsScopeFolder::SetUp();
    AccessControl access;
    access.global_scopes["fs"] = granted;
    module.emplace(std::move(access));
  }
  void TearDown() override {
    module.reset();
    FsScopeFolder::TearDown();
  }

  std::future<Answer> read(const std::string& command, const fs::path& path) {
    return module->call(fs_commands(), command, {{"path", path.string()}});
  }

  std::optional<hx::fw::testing::ModuleCore> module;
};

// As many reads of a FIFO as the pool has threads, and every one answers without a writer:
// none holds a thread, so the read after them answers too.
TEST_F(FsModuleReads, AFifoIsRefusedWithoutWaitingForAWriter) {
  const hx::test::WriterlessFifo fifo(home / "Downloads" / "pipe");
  std::ofstream(home / "Downloads" / "note.txt") << "kept";
  std::vector<std::future<Answer>> reads;
  for (int i = 0; i < kBlockingThreads; ++i) {
    reads.push_back(read(i % 2 == 0 ? "read_file" : "read_text_file", fifo.path()));
  }
  for (auto& pending : reads) {
    const auto answer = fifo.answer(pending);
    EXPECT_EQ(answer ? "answered" : answer.error(), fifo.path().string() + ": not a regular file");
  }
  auto after = read("read_text_file", home / "Downloads" / "note.txt");
  const auto note = fifo.answer(after);
  ASSERT_TRUE(note) << note.error();
  EXPECT_EQ(*note, "kept");
}

// A sparse file costs no disk, so its size alone could ask for any amount of memory.
TEST_F(FsModuleReads, AFileOverTheBoundIsRefusedUnread) {
  const fs::path big = home / "Downloads" / "sparse.bin";
  std::ofstream(big).close();
  fs::resize_file(big, (std::uintmax_t{256} << 20) + 1);
  for (const char* command : {"read_text_file_lines", "read_text_file", "read_file"}) {
    SCOPED_TRACE(command);
    const auto answer = read(command, big).get();
    EXPECT_EQ(answer ? "answered" : answer.error(), big.string() + ": file too large (over 256 MiB)");
  }
}

}  // namespace
}  // namespace hx::fw::detail
