#include "platform/regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <gtest/gtest.h>

#include "platform/private_files.h"

namespace hx::platform {
namespace {

namespace fs = std::filesystem;

class RegularFile : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = make_private_temp_dir("regular-file-test-");
    ASSERT_TRUE(made) << made.error();
    dir = *made;
    std::ofstream(dir / "text") << "hello";
    std::ofstream(dir / "empty");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "text", dir / "link");
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_directory(dir / "folder");
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

struct ReadCase {
  std::string name;
  std::size_t max_bytes;
  std::string content;  // when it reads
  std::string error;    // when it is refused
};

TEST_F(RegularFile, ReadsRegularFilesOnlyAndAtMostOneBytePastTheBound) {
  const std::vector<ReadCase> cases = {
      {"text", READ_UNBOUNDED, "hello", ""},
      {"link", READ_UNBOUNDED, "hello", ""},
      {"empty", READ_UNBOUNDED, "", ""},
      {"text", 2, "hel", ""},
      {"text", 5, "hello", ""},
      {"fifo", READ_UNBOUNDED, "", "not a regular file"},
      {"zero", 16, "", "not a regular file"},
      {"folder", READ_UNBOUNDED, "", "Is a directory"},
      {"missing", READ_UNBOUNDED, "", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " max " + std::to_string(c.max_bytes));
    std::string buffer;
    auto got = read_regular_file(dir / c.name, buffer, c.max_bytes);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(buffer.substr(0, *got), c.content);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST_F(RegularFile, WritesRegularFilesAndLeavesOthersUntouched) {
  ASSERT_TRUE(write_regular_file(dir / "text", "new"));
  ASSERT_TRUE(write_regular_file(dir / "fresh", "made"));
  ASSERT_TRUE(write_regular_file(dir / "link", "via link"));
  std::string buffer;
  auto got = read_regular_file(dir / "text", buffer, READ_UNBOUNDED);
  ASSERT_TRUE(got);
  EXPECT_EQ(buffer.substr(0, *got), "via link");
  got = read_regular_file(dir / "fresh", buffer, READ_UNBOUNDED);
  ASSERT_TRUE(got);
  EXPECT_EQ(buffer.substr(0, *got), "made");

  for (const char* name : {"fifo", "zero"}) {
    auto written = write_regular_file(dir / name, "x");
    ASSERT_FALSE(written) << name;
    EXPECT_EQ(written.error(), "not a regular file");
  }
  EXPECT_EQ(write_regular_file(dir / "folder", "x").error(), "Is a directory");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(PrivateTempDir, IsNewEmptyAndOnlyTheUsersOwn) {
  auto a = make_private_temp_dir("private-test-");
  auto b = make_private_temp_dir("private-test-");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), fs::temp_directory_path());
  EXPECT_TRUE(a->filename().string().starts_with("private-test-"));
  EXPECT_TRUE(fs::is_empty(*a));
  EXPECT_EQ(fs::status(*a).permissions() & fs::perms::all, fs::perms::owner_all);
  fs::remove_all(*a);
  fs::remove_all(*b);
}

}  // namespace
}  // namespace hx::platform
