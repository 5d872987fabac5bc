/*
 * Tests OpenFile by running tables of read, write, seek, truncate and stat calls on one small file
 * in a new private folder, and comparing each result as text. The fixture writes "hello" into the
 * file before each test and removes the whole folder afterwards. open wraps a fresh descriptor of
 * that file in an OpenFile, and content reads the file back on its own, so the bytes on disk are
 * checked apart from what the calls returned. shown turns any Result into one string, so values
 * and errors compare the same way.
 */
#include "platform/open_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/private_files.h"

namespace hx::platform {
namespace {

namespace fs = std::filesystem;

// A result as one text: the value, or the error in angle brackets.
template <class T>
std::string shown(const Result<T>& result) {
  // The error is checked before any value, so a failed Result of any T shows only as its text in
  // brackets, e.g. "<Bad file descriptor>".
  if (!result) return "<" + result.error() + ">";
  if constexpr (std::is_void_v<T>) {
    return "ok";
  } else if constexpr (std::is_same_v<T, FileInfo>) {
    // Of a FileInfo only the size is shown, so the stat step compares as "size 2".
    return fmt::format("size {}", result->size);
  } else {
    return fmt::format("{}", *result);
  }
}

class OpenFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = make_private_temp_dir("open-file-test-");
    ASSERT_TRUE(made) << made.error();
    dir = *made;
    std::ofstream(dir / "file") << "hello";
  }
  void TearDown() override { fs::remove_all(dir); }

  // O_CLOEXEC is added to whatever flags a test asks for.
  OpenFile open(int flags) const { return OpenFile(Fd(::open((dir / "file").c_str(), flags | O_CLOEXEC))); }
  std::string content() const {
    std::ifstream in(dir / "file", std::ios::binary);
    // Binary mode and reading to the end keep NUL and 0xff bytes, so they compare exactly as
    // written.
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir;
};

// One file, read and written in turn: each step sees where the one before left the position.
TEST_F(OpenFileTest, StepsShareThePosition) {
  // Trace on "hello": reading 2 leaves the position at 2. Seeking -4 from the end of 5 gives 1.
  // The three-byte write makes "hA\0\xffo" and leaves 4. Seeking -1 gives 3, where the byte read
  // is 0xff. Truncating to 2 and then extending to 4 gives "hA\0\0", and since neither moves the
  // position, the read from 0 returns all four bytes.
  OpenFile file = open(O_RDWR);
  const struct {
    const char* step;
    std::function<std::string(OpenFile&)> run;
    std::string expected;
  } steps[] = {
      {"read a part", [](OpenFile& f) { return shown(f.read(2)); }, "he"},
      {"read past the end", [](OpenFile& f) { return shown(f.read(100)); }, "llo"},
      {"read at the end", [](OpenFile& f) { return shown(f.read(100)); }, ""},
      {"seek back from the end", [](OpenFile& f) { return shown(f.seek(-4, SeekFrom::end)); }, "1"},
      {"write over", [](OpenFile& f) { return shown(f.write(std::string("A\0\xff", 3))); }, "3"},
      {"seek on from here", [](OpenFile& f) { return shown(f.seek(-1, SeekFrom::current)); }, "3"},
      {"read what was written", [](OpenFile& f) { return shown(f.read(1)); }, "\xff"},
      {"seek from the start", [](OpenFile& f) { return shown(f.seek(0, SeekFrom::start)); }, "0"},
      {"truncate", [](OpenFile& f) { return shown(f.truncate(2)); }, "ok"},
      {"stat", [](OpenFile& f) { return shown(f.stat()); }, "size 2"},
      {"extend", [](OpenFile& f) { return shown(f.truncate(4)); }, "ok"},
      {"the position stayed", [](OpenFile& f) { return shown(f.read(100)); }, std::string("hA\0\0", 4)},
      {"read nothing", [](OpenFile& f) { return shown(f.read(0)); }, ""},
      {"write nothing", [](OpenFile& f) { return shown(f.write("")); }, "0"},
  };
  // The rows share one file and run in order, so moving a row changes what every later row should
  // expect.
  for (const auto& step : steps) EXPECT_EQ(step.run(file), step.expected) << step.step;
  EXPECT_EQ(content(), std::string("hA\0\0", 4));
}

TEST_F(OpenFileTest, AppendWritesAtTheEnd) {
  OpenFile file = open(O_WRONLY | O_APPEND);
  // Even after a seek to the start, O_APPEND puts the write after "hello".
  ASSERT_EQ(shown(file.seek(0, SeekFrom::start)), "0");
  EXPECT_EQ(shown(file.write("!")), "1");
  EXPECT_EQ(content(), "hello!");
}

// Each failure is the system's own text and leaves the file as it was.
TEST_F(OpenFileTest, FailuresGiveTheSystemsText) {
  // Both seeks before the start land at -1: -1 from the start, and -6 from the end of the
  // five-byte file.
  const struct {
    const char* what;
    int flags;  // -1: no file at all
    std::function<std::string(OpenFile&)> run;
    std::string expected;
  } cases[] = {
      {"read a file opened to write", O_WRONLY, [](OpenFile& f) { return shown(f.read(1)); },
       "<Bad file descriptor>"},
      {"write a file opened to read", O_RDONLY, [](OpenFile& f) { return shown(f.write("x")); },
       "<Bad file descriptor>"},
      {"seek before the start", O_RDONLY, [](OpenFile& f) { return shown(f.seek(-1, SeekFrom::start)); },
       "<Invalid argument>"},
      {"seek before the start from the end", O_RDONLY,
       [](OpenFile& f) { return shown(f.seek(-6, SeekFrom::end)); }, "<Invalid argument>"},
      {"truncate a file opened to read", O_RDONLY, [](OpenFile& f) { return shown(f.truncate(0)); },
       "<Invalid argument>"},
      {"truncate beyond any length", O_RDWR, [](OpenFile& f) { return shown(f.truncate(~0ULL)); },
       "<File too large>"},
      {"read no file", -1, [](OpenFile& f) { return shown(f.read(1)); }, "<Bad file descriptor>"},
      {"stat no file", -1, [](OpenFile& f) { return shown(f.stat()); }, "<Bad file descriptor>"},
      {"seek no file", -1, [](OpenFile& f) { return shown(f.seek(0, SeekFrom::current)); },
       "<Bad file descriptor>"},
  };
  for (const auto& c : cases) {
    // A default Fd stands for no file, and every other case opens the file afresh, so one case's
    // position or mode cannot reach the next.
    OpenFile file = c.flags < 0 ? OpenFile(Fd()) : open(c.flags);
    EXPECT_EQ(c.run(file), c.expected) << c.what;
    EXPECT_EQ(content(), "hello") << c.what;
  }
}

// A pipe has no position, so seek fails with the system's text, while write and read still move
// bytes through it.
TEST_F(OpenFileTest, PipeCannotSeek) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  OpenFile reader{Fd(ends[0])};
  OpenFile writer{Fd(ends[1])};
  EXPECT_EQ(shown(reader.seek(0, SeekFrom::start)), "<Illegal seek>");
  EXPECT_EQ(shown(writer.write("abc")), "3");
  EXPECT_EQ(shown(reader.read(10)), "abc");
}

}  // namespace
}  // namespace hx::platform
