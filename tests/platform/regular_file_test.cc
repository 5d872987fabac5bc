#include "platform/regular_file.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "platform/private_files.h"

namespace hx::platform {
namespace {

namespace fs = std::filesystem;

const std::string kNotRegular(NOT_A_REGULAR_FILE);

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
    fs::create_symlink(dir / "fifo", dir / "fifo-link");
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_directory(dir / "folder");
    sock_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (dir / "sock").c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(sock_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  }
  void TearDown() override {
    ::close(sock_);
    fs::remove_all(dir);
  }

  std::string read(const fs::path& path) {
    std::string buffer;
    auto got = read_regular_file(path, buffer, READ_UNBOUNDED);
    if (!got) return "<" + got.error() + ">";
    return buffer.substr(0, *got);
  }
  static struct stat stat_of(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
  }

  fs::path dir;

 private:
  int sock_ = -1;
};

TEST_F(RegularFile, ReadsFilesWhole) {
  std::string bytes;
  for (int round = 0; round < 600; ++round) {
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  }
  std::ofstream(dir / "bin", std::ios::binary) << bytes;  // more than one read chunk
  EXPECT_EQ(read_regular_file((dir / "bin").string()), bytes);
  EXPECT_EQ(read_regular_file((dir / "empty").string()), "");
  fs::create_symlink(dir / "bin", dir / "bin-link");
  EXPECT_EQ(read_regular_file((dir / "bin-link").string()), bytes);
}

TEST_F(RegularFile, ReadsAtMostOneBytePastTheBound) {
  struct Case {
    std::string name;
    std::size_t max_bytes;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"text", READ_UNBOUNDED, "hello"},
      {"link", READ_UNBOUNDED, "hello"},
      {"empty", READ_UNBOUNDED, ""},
      {"text", 2, "hel"},
      {"text", 5, "hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " max " + std::to_string(c.max_bytes));
    std::string buffer;
    auto got = read_regular_file(dir / c.name, buffer, c.max_bytes);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(buffer.substr(0, *got), c.content);
  }
}

// A file read whole for a page holds at most 256 MiB: a larger one is refused before its bytes
// are read (a sparse file costs no disk, so its size alone could ask for any amount of memory),
// and one of exactly that size is read.
TEST_F(RegularFile, AWholeReadHoldsUpToTheBound) {
  struct Case {
    std::size_t size;
    bool read;  // else refused as too large
  };
  for (const Case c : {Case{PAGE_READ_LIMIT, true}, Case{PAGE_READ_LIMIT + 1, false}}) {
    SCOPED_TRACE(c.size);
    std::ofstream(dir / "sparse").close();
    fs::resize_file(dir / "sparse", c.size);
    const auto whole = read_regular_file((dir / "sparse").string());
    if (c.read) {
      ASSERT_TRUE(whole) << whole.error();
      EXPECT_EQ(whole->size(), c.size);
      EXPECT_EQ(whole->find_first_not_of('\0'), std::string::npos);
    } else {
      EXPECT_EQ(whole ? "read " + std::to_string(whole->size()) + " bytes" : whole.error(),
                "file too large (over 256 MiB)");
    }
    // A read with a bound of its own keeps to it, however large the file.
    std::string buffer;
    const auto bounded = read_regular_file(dir / "sparse", buffer, 16);
    ASSERT_TRUE(bounded) << bounded.error();
    EXPECT_EQ(*bounded, 17u);
  }
}

// The bound holds while reading too, for a file that grows after its size was taken: a pipe
// stands in for it, as its size says nothing of what comes through it.
TEST(PageRead, TheBoundHoldsForBytesBeyondTheSizeTaken) {
  struct Case {
    std::size_t sent;
    std::optional<std::size_t> read;  // none: refused as too large
  };
  for (const Case c :
       {Case{5, 5}, Case{PAGE_READ_LIMIT, PAGE_READ_LIMIT}, Case{PAGE_READ_LIMIT + 1, std::nullopt}}) {
    SCOPED_TRACE(c.sent);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::thread writer([&, sent = c.sent] {
      const std::string chunk(1 << 20, 'x');
      for (std::size_t left = sent; left > 0;) {
        const ssize_t n = ::write(ends[1], chunk.data(), std::min(left, chunk.size()));
        if (n <= 0) break;
        left -= static_cast<std::size_t>(n);
      }
      ::close(ends[1]);
    });
    const auto got = read_page_file(ends[0]);
    writer.join();
    ::close(ends[0]);
    if (c.read) {
      ASSERT_TRUE(got) << error_text(got.error());
      EXPECT_EQ(got->size(), *c.read);
    } else {
      EXPECT_EQ(got ? "read " + std::to_string(got->size()) + " bytes" : error_text(got.error()),
                "file too large (over 256 MiB)");
    }
  }
}

// None of these may block the reader or feed it without end; each answers at once, and a
// write leaves it as it was.
TEST_F(RegularFile, AnythingButARegularFileIsRefusedByEveryReadAndWrite) {
  struct Case {
    fs::path path;
    std::string whole_read;            // read_regular_file(path)
    std::string bounded_read;          // read_regular_file(path, buffer, max)
    std::optional<std::string> write;  // none: a write makes the file
  };
  const std::string is_dir = std::strerror(EISDIR);
  const std::string missing = std::strerror(ENOENT);
  const std::vector<Case> cases = {
      {dir / "fifo", kNotRegular, kNotRegular, kNotRegular},
      {dir / "fifo-link", kNotRegular, kNotRegular, kNotRegular},
      {dir / "sock", kNotRegular, kNotRegular, kNotRegular},
      {dir / "zero", kNotRegular, kNotRegular, kNotRegular},
      {"/dev/zero", kNotRegular, kNotRegular, kNotRegular},
      {"/dev/null", kNotRegular, kNotRegular, kNotRegular},
      {"/dev/tty", kNotRegular, kNotRegular, kNotRegular},
      {dir / "folder", kNotRegular, is_dir, is_dir},
      {dir / "missing", missing, missing, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto before = stat_of(c.path);
    const auto whole = read_regular_file(c.path.string());
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error(), c.whole_read);
    std::string buffer;
    const auto bounded = read_regular_file(c.path, buffer, 16);
    ASSERT_FALSE(bounded);
    EXPECT_EQ(bounded.error(), c.bounded_read);
    if (!c.write) continue;
    const auto written = write_regular_file(c.path, "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), *c.write);
    const auto after = stat_of(c.path);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
}

// A write replaces the content and nothing else: the file's mode, its other hard links and
// the links that lead to it stay as they were.
TEST_F(RegularFile, WritesKeepWhatTheFileWas) {
  const mode_t umask = ::umask(0);
  ::umask(umask);
  struct Case {
    const char* name;
    std::function<void()> setup;
    const char* written;          // the name written, in the folder SetUp makes for the case
    std::function<void()> check;  // besides the content read back through `written`
  };
  const std::vector<Case> cases = {
      {"a new file follows the umask", [] {}, "fresh",
       [&] { EXPECT_EQ(stat_of(dir / "fresh").st_mode & 07777, 0666 & ~umask); }},
      {"a private file stays private",
       [&] { fs::permissions(dir / "text", fs::perms::owner_read | fs::perms::owner_write); }, "text",
       [&] { EXPECT_EQ(stat_of(dir / "text").st_mode & 07777, 0600u); }},
      {"an executable stays executable", [&] { fs::permissions(dir / "text", fs::perms::owner_all); }, "text",
       [&] { EXPECT_EQ(stat_of(dir / "text").st_mode & 07777, 0700u); }},
      {"a hard-linked file is written in place",
       [&] { fs::create_hard_link(dir / "text", dir / "other-name"); }, "text",
       [&] {
         EXPECT_EQ(read(dir / "other-name"), "new bytes");
         EXPECT_EQ(stat_of(dir / "other-name").st_ino, stat_of(dir / "text").st_ino);
         EXPECT_EQ(stat_of(dir / "text").st_nlink, 2u);
       }},
      {"a link leads to the file written", [] {}, "link",
       [&] {
         EXPECT_TRUE(fs::is_symlink(dir / "link"));
         EXPECT_EQ(read(dir / "text"), "new bytes");
       }},
      {"a dangling link makes the file it names",
       [&] { fs::create_symlink(dir / "named", dir / "dangling"); }, "dangling",
       [&] {
         EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
         EXPECT_EQ(read(dir / "named"), "new bytes");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.setup();
    const auto written = write_regular_file(dir / c.written, "new bytes");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read(dir / c.written), "new bytes");
    c.check();
    // No staging file is left beside it.
    for (const auto& entry : fs::directory_iterator(dir)) {
      EXPECT_EQ(entry.path().filename().string().find(".hx-"), std::string::npos) << entry.path();
    }
  }
}

}  // namespace
}  // namespace hx::platform
