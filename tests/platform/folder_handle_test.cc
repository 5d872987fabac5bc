/*
 * Tests FolderHandle on a fresh directory under the system's temporary folder. SetUp creates the
 * directory and TearDown removes it with all its contents. Listing must report each entry once,
 * giving links their own kind, and must stop when the callback says so. open_child must open only
 * real subfolders, while is_folder follows links. read_file must read regular files whole, or up
 * to one byte past a bound, and refuse anything else.
 */
#include "platform/folder_handle.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "platform/regular_file.h"

namespace {

namespace fs = std::filesystem;
using hx::platform::FolderHandle;
using hx::platform::ListedKind;

class FolderHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    // Two random numbers in the name keep concurrent or earlier runs from sharing a directory.
    dir_ = fs::temp_directory_path() / ("hx-folder-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during teardown.
    fs::remove_all(dir_, ec);
  }
  void put(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  FolderHandle open() {
    auto folder = FolderHandle::open(dir_.string());
    EXPECT_TRUE(folder) << folder.error();
    return std::move(*folder);
  }
  std::map<std::string, ListedKind> listing(const FolderHandle& folder) {
    std::map<std::string, ListedKind> seen;
    EXPECT_TRUE(folder.list([&](const hx::platform::ListedEntry& entry) {
      // emplace reports false for a name already seen, so an entry listed twice fails here.
      EXPECT_TRUE(seen.emplace(std::string(entry.name), entry.kind).second) << entry.name;
      // Returning true asks the listing to go on to the next entry.
      return true;
    }));
    return seen;
  }
  fs::path dir_;
};

TEST_F(FolderHandleTest, ListsEveryEntryOnceWithItsOwnKind) {
  put("file", "x");
  fs::create_directory(dir_ / "sub");
  fs::create_directory_symlink(dir_ / "sub", dir_ / "sub-link");
  fs::create_symlink(dir_ / "missing", dir_ / "dangling");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // Enough long names that the kernel hands the listing over in several pieces.
  for (int i = 0; i < 1500; ++i) put("many-" + std::string(40, 'n') + std::to_string(i), "");

  auto seen = listing(open());
  // 1505 is the five named entries plus the 1500 long names.
  EXPECT_EQ(seen.size(), 1505u);  // "." and ".." are never listed
  const std::map<std::string, ListedKind> kinds = {{"file", ListedKind::regular},
                                                   {"sub", ListedKind::folder},
                                                   {"sub-link", ListedKind::link},
                                                   {"dangling", ListedKind::link},
                                                   {"fifo", ListedKind::other}};
  for (const auto& [name, kind] : kinds) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(seen.contains(name));
    EXPECT_EQ(seen[name], kind);
  }
  // The last of the long names must be present as well, showing the listing got through every
  // piece.
  EXPECT_EQ(seen["many-" + std::string(40, 'n') + "1499"], ListedKind::regular);
}

TEST_F(FolderHandleTest, StopsWhereTheCallerSays) {
  for (int i = 0; i < 10; ++i) put("f" + std::to_string(i), "");
  int calls = 0;
  // The callback returns true on its first two calls and false on the third, so exactly three
  // entries are visited. list still reports success.
  EXPECT_TRUE(open().list([&](const hx::platform::ListedEntry&) { return ++calls < 3; }));
  EXPECT_EQ(calls, 3);
}

TEST_F(FolderHandleTest, ChildrenAreFoldersReachedWithoutFollowingLinks) {
  fs::create_directories(dir_ / "sub" / "deeper");
  put("file", "");
  fs::create_directory_symlink(dir_ / "sub", dir_ / "sub-link");
  const FolderHandle folder = open();

  auto sub = folder.open_child("sub");
  ASSERT_TRUE(sub) << sub.error();
  // The subfolder holds only "deeper".
  EXPECT_EQ(listing(*sub).size(), 1u);
  // A link to a folder, a regular file and a missing name must each be refused.
  for (const char* refused : {"sub-link", "file", "missing"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(folder.open_child(refused));
  }
  // Asking whether an entry is a folder does follow a link.
  const std::map<std::string, bool> folders = {
      {"sub", true}, {"sub-link", true}, {"file", false}, {"missing", false}};
  for (const auto& [name, expected] : folders) {
    SCOPED_TRACE(name);
    EXPECT_EQ(folder.is_folder(name.c_str()), expected);
  }
}

TEST_F(FolderHandleTest, ReadsRegularFilesWholeOrOneBytePastTheBound) {
  std::string big(200'000, 'b');  // more than the first read asks for
  put("big", big);
  put("empty", "");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "sub");
  const FolderHandle folder = open();
  std::string buffer;

  auto got = folder.read_file("big", buffer, hx::platform::READ_UNBOUNDED);
  ASSERT_TRUE(got) << got.error();
  // Only the first *got bytes of the buffer are compared, since the buffer may hold more than was
  // read.
  EXPECT_EQ(buffer.substr(0, *got), big);
  got = folder.read_file("big", buffer, 1000);
  ASSERT_TRUE(got);
  // A bound of 1000 on a 200,000-byte file returns 1001: the one extra byte shows that the file is
  // longer than the bound.
  EXPECT_EQ(*got, 1001u);
  got = folder.read_file("empty", buffer, 1000);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 0u);
  // A FIFO answers at once, even though its listing was not asked before it was opened.
  got = folder.read_file("fifo", buffer, 1000);
  ASSERT_FALSE(got);
  // The FIFO is refused with the specific NOT_A_REGULAR_FILE code, not a general error.
  EXPECT_EQ(got.error(), hx::platform::NOT_A_REGULAR_FILE);
  EXPECT_FALSE(folder.read_file("sub", buffer, 1000));
  EXPECT_FALSE(folder.read_file("missing", buffer, 1000));
}

}  // namespace
