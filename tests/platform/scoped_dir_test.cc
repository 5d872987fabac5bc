// The Downloads scope on a real folder: paths inside, deep inside, the folder itself, "..",
// links out and in, a look-alike sibling, files that do not exist yet; a refused call changes
// nothing on disk.
#include "platform/scoped_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>

#include "platform/writerless_fifo.h"

namespace hx::platform {
namespace {

namespace fs = std::filesystem;

// Fixture that builds a small tree under a fresh /tmp folder and opens a ScopedDir on its
// "Downloads" folder. Besides "Downloads" (root) it makes a look-alike sibling, a file outside,
// and links that lead out of root and back into it.
class ScopedDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX of the pattern in place, so `top` takes the folder's real name
    // from the same buffer.
    char pattern[] = "/tmp/hx-scope-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    top = pattern;
    root = top / "Downloads";
    fs::create_directories(root / "sub" / "deep");
    // "Downloads2" begins with the text "Downloads", so a check that compared path strings by
    // prefix would take it for a path inside root; the cases below expect it refused.
    fs::create_directories(top / "Downloads2");
    put(root / "a.txt", "inside");
    put(root / "sub" / "deep" / "b.txt", "deep");
    put(top / "secret", "outside");
    put(top / "Downloads2" / "c.txt", "sibling");
    // Five links: "out" (relative) and "abs_out" (absolute) both reach the file outside; "dir_out"
    // reaches top, which holds root again; "in_link" (relative) and "abs_in" (absolute) stay
    // inside root.
    fs::create_symlink("../secret", root / "out");
    fs::create_symlink(top / "secret", root / "abs_out");
    fs::create_symlink(top, root / "dir_out");
    fs::create_symlink("sub/deep", root / "in_link");
    fs::create_symlink(root / "a.txt", root / "abs_in");
    // The scope is opened only after the tree exists, and held in an optional that SetUp fills
    // once the open succeeds.
    auto opened = ScopedDir::open(root);
    ASSERT_TRUE(opened) << opened.error();
    scope.emplace(std::move(*opened));
  }
  // Everything the fixture makes lies under top, so removing top undoes it all.
  void TearDown() override { fs::remove_all(top); }

  static void put(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
  std::string in(const std::string& rest) const { return (root / rest).string(); }

  fs::path top, root;
  std::optional<ScopedDir> scope;
};

// Each path either reads back the listed content or is refused with exactly "forbidden path: "
// followed by the path as given. "dir_out/Downloads/a.txt" ends at a file inside root yet is
// refused, because its walk passes through a link that leads outside. A relative path is refused
// even though its tail names a file inside.
TEST_F(ScopedDirTest, ReadsInsideAndRefusesOutside) {
  struct Case {
    std::string path;
    std::optional<std::string> content;  // nullopt: "forbidden path: {path}"
  };
  const std::vector<Case> cases = {
      {in("a.txt"), "inside"},
      {in("sub/deep/b.txt"), "deep"},
      {in("sub/../a.txt"), "inside"},
      {in("./sub//deep/./b.txt"), "deep"},
      {in("in_link/b.txt"), "deep"},
      {in("abs_in"), "inside"},
      {in("../secret"), std::nullopt},
      {in("sub/../../secret"), std::nullopt},
      {in("out"), std::nullopt},
      {in("abs_out"), std::nullopt},
      {in("dir_out/secret"), std::nullopt},
      {in("dir_out/Downloads/a.txt"), std::nullopt},
      {(top / "Downloads2" / "c.txt").string(), std::nullopt},
      {(top / "secret").string(), std::nullopt},
      {"Downloads/a.txt", std::nullopt},
      {"/etc/passwd", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = scope->read_file(c.path);
    if (c.content) {
      ASSERT_TRUE(read) << c.path << ": " << read.error();
      EXPECT_EQ(*read, *c.content) << c.path;
    } else {
      ASSERT_FALSE(read) << c.path;
      EXPECT_EQ(read.error(), "forbidden path: " + c.path);
    }
  }
}

TEST_F(ScopedDirTest, TheFolderItselfListsAndStats) {
  // Only root's own entries are listed: links are reported by name and not followed, and "deep"
  // under "sub" is absent because the listing is not recursive.
  const auto entries = scope->read_dir(root.string());
  ASSERT_TRUE(entries) << entries.error();
  std::set<std::string> names;
  for (const auto& entry : *entries) names.insert(entry.name);
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "sub", "out", "abs_out", "dir_out", "in_link", "abs_in"}));
  // A trailing slash still names root; the second argument chooses whether the last link is
  // followed (true) or reported as a link (false).
  const auto info = scope->stat(root.string() + "/", true);
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(info->is_directory);
  EXPECT_FALSE(scope->read_dir(in("dir_out")));
  const auto link = scope->stat(in("out"), false);
  ASSERT_TRUE(link) << link.error();
  EXPECT_TRUE(link->is_symlink);
  // Followed, "out" would leave root, so the stat is refused; unfollowed, it reports the link
  // itself.
  EXPECT_FALSE(scope->stat(in("out"), true));
}

TEST_F(ScopedDirTest, WritesInsideAndTouchesNothingOutside) {
  // From these calls, the third flag appends rather than replaces ("made" then "made+more"), and
  // the fifth, create_new, refuses a file that already exists.
  EXPECT_TRUE(scope->write_file(in("new.txt"), "made", false, true, false));
  EXPECT_EQ(*scope->read_file(in("new.txt")), "made");
  EXPECT_TRUE(scope->write_file(in("new.txt"), "+more", true, true, false));
  EXPECT_EQ(*scope->read_file(in("new.txt")), "made+more");
  EXPECT_FALSE(scope->write_file(in("new.txt"), "x", false, true, true));  // create_new

  // Refused writes: through a link out, "..", a sibling; nothing changes outside.
  for (const std::string& path : {in("dir_out/planted"), in("../planted"),
                                  (top / "Downloads2" / "planted").string(), in("out"), in("abs_out")}) {
    const auto written = scope->write_file(path, "x", false, true, false);
    ASSERT_FALSE(written) << path;
    EXPECT_EQ(written.error(), "forbidden path: " + path);
  }
  // After the refused writes, nothing was made beside root or in the sibling, and the file the
  // links point at still holds its text.
  EXPECT_FALSE(fs::exists(top / "planted"));
  EXPECT_FALSE(fs::exists(top / "Downloads2" / "planted"));
  std::ifstream secret(top / "secret");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(secret), {}), "outside");

  // mkdir, truncate and copy_file keep to the same rule: a path through a link out, or a climb
  // out, is refused, while the same call inside succeeds.
  EXPECT_FALSE(scope->mkdir(in("dir_out/made"), true));
  EXPECT_FALSE(fs::exists(top / "made"));
  EXPECT_TRUE(scope->mkdir(in("x/y/z"), true));
  EXPECT_TRUE(fs::is_directory(root / "x" / "y" / "z"));
  EXPECT_FALSE(scope->truncate(in("out"), 0));
  EXPECT_FALSE(scope->copy_file(in("a.txt"), in("../copied")));
  EXPECT_FALSE(fs::exists(top / "copied"));
  EXPECT_TRUE(scope->copy_file(in("a.txt"), in("sub/copied")));
  EXPECT_EQ(*scope->read_file(in("sub/copied")), "inside");
}

TEST_F(ScopedDirTest, RenameAndRemoveStayInside) {
  // A rename refused for its destination leaves the source where it was.
  const auto moved_out = scope->rename(in("a.txt"), (top / "moved").string());
  ASSERT_FALSE(moved_out);
  EXPECT_EQ(moved_out.error(), "forbidden path: " + (top / "moved").string());
  EXPECT_TRUE(fs::exists(root / "a.txt"));
  EXPECT_FALSE(fs::exists(top / "moved"));
  EXPECT_FALSE(scope->rename(in("dir_out/secret"), in("stolen")));
  EXPECT_TRUE(fs::exists(top / "secret"));
  EXPECT_TRUE(scope->rename(in("a.txt"), in("sub/a2.txt")));
  EXPECT_TRUE(fs::exists(root / "sub" / "a2.txt"));

  EXPECT_FALSE(scope->remove(in("../secret"), false));
  EXPECT_FALSE(scope->remove(in("dir_out/secret"), false));
  // Root itself cannot be removed, even recursively.
  EXPECT_FALSE(scope->remove(root.string(), true));
  EXPECT_TRUE(fs::exists(top / "secret"));
  // A link inside is removed as a link; its target stays.
  EXPECT_TRUE(scope->remove(in("dir_out"), true));
  EXPECT_TRUE(fs::exists(top / "secret"));
  EXPECT_TRUE(scope->remove(in("sub"), true));
  EXPECT_FALSE(fs::exists(root / "sub"));
  EXPECT_TRUE(fs::exists(root));
}

// Every name under the test's top folder, links not followed.
std::set<std::string> tree(const fs::path& top) {
  std::set<std::string> names;
  // recursive_directory_iterator does not descend through links to folders by default, so
  // "dir_out", which points back at top, does not make the walk loop.
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    names.insert(fs::relative(it->path(), top).string());
  }
  return names;
}

// A recursive mkdir judges the whole path before it creates a folder: a refusal leaves the disk
// as it was and names the path it was given.
TEST_F(ScopedDirTest, RecursiveMkdirJudgesTheWholePathFirst) {
  struct Case {
    std::string path;
    std::string refusal;            // "" when the folders are made
    std::vector<std::string> made;  // below root, when made
  };
  // "p/../q/r" makes "p" as well as "q/r", because "p" is created on the way before ".." steps
  // back. "in_link/fresh/deeper" creates its folders where the link leads. A path that already
  // exists, root included, succeeds with nothing new. "fresh/../a.txt/x" fails on the file "a.txt"
  // with an OS message instead of a refusal, yet "fresh" is still not created. In
  // "n1/n2/../../dir_out/z" the link out comes after two new folders, and neither is made.
  const std::vector<Case> cases = {
      {in("x/y/z"), "", {"x/y/z"}},
      {in("p/../q/r"), "", {"p", "q/r"}},
      {in("in_link/fresh/deeper"), "", {"sub/deep/fresh/deeper"}},
      {in("sub/deep"), "", {"sub/deep"}},
      {root.string(), "", {}},
      {in("new/../../escape"), "forbidden path: " + in("new/../../escape"), {}},
      {in("a/b/../../../x/y"), "forbidden path: " + in("a/b/../../../x/y"), {}},
      {in("n1/n2/../../dir_out/z"), "forbidden path: " + in("n1/n2/../../dir_out/z"), {}},
      {in("dir_out/made"), "forbidden path: " + in("dir_out/made"), {}},
      {in("fresh/../out/z"), "forbidden path: " + in("fresh/../out/z"), {}},
      {in("fresh/../a.txt/x"), in("fresh/../a.txt/x") + ": Not a directory", {}},
      {(top / "Downloads2" / "made").string(),
       "forbidden path: " + (top / "Downloads2" / "made").string(),
       {}},
  };
  for (const auto& c : cases) {
    const auto before = tree(top);
    const auto made = scope->mkdir(c.path, true);
    if (c.refusal.empty()) {
      ASSERT_TRUE(made) << c.path << ": " << made.error();
      for (const auto& folder : c.made) EXPECT_TRUE(fs::is_directory(root / folder)) << c.path;
      continue;
    }
    ASSERT_FALSE(made) << c.path;
    EXPECT_EQ(made.error(), c.refusal);
    // Comparing the whole tree under top shows a refusal created nothing anywhere, not even the
    // first folders of the path.
    EXPECT_EQ(tree(top), before) << c.path;
  }
}

TEST_F(ScopedDirTest, ExistsAnswersInsideAndRefusesOutside) {
  // exists gives a plain false for a missing path, even one whose parent is missing too; only a
  // path outside root is an error.
  EXPECT_EQ(scope->exists(in("a.txt")), true);
  EXPECT_EQ(scope->exists(in("missing")), false);
  EXPECT_EQ(scope->exists(in("missing/deeper")), false);
  EXPECT_EQ(scope->exists(root.string()), true);
  const auto outside = scope->exists(in("../secret"));
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "forbidden path: " + in("../secret"));
}

// A NUL byte in a path is refused by the scope before any walk: compared as text "..\0x" is
// not "..", yet the kernel would read it as "..". Every operation, nothing touched outside.
TEST_F(ScopedDirTest, EveryOperationRefusesAPathHoldingANul) {
  using namespace std::string_literals;
  // Each path carries a NUL byte in the middle: three climb out of root through "..", and "cut"
  // would end at "a.txt" if read only up to the NUL.
  const std::string climb = in("..\0x/secret"s);
  const std::string plant = in("..\0x/planted"s);
  const std::string made = in("..\0x/made/deeper"s);
  const std::string cut = in("a.txt\0.png"s);
  using Op = std::function<std::string(const ScopedDir&)>;
  // Turns any operation's result into one string: "allowed" on success, else its error text, so
  // every case compares alike.
  auto refusal = [](const auto& result) { return result ? std::string("allowed") : result.error(); };
  struct Case {
    std::string label;
    std::string path;  // the path the refusal names
    Op op;
  };
  const std::vector<Case> cases = {
      {"read", climb, [&](const ScopedDir& s) { return refusal(s.read_file(climb)); }},
      {"read cut name", cut, [&](const ScopedDir& s) { return refusal(s.read_file(cut)); }},
      {"open", climb, [&](const ScopedDir& s) { return refusal(s.open_file(climb, {})); }},
      {"exists", climb, [&](const ScopedDir& s) { return refusal(s.exists(climb)); }},
      {"stat", climb, [&](const ScopedDir& s) { return refusal(s.stat(climb, true)); }},
      {"lstat", climb, [&](const ScopedDir& s) { return refusal(s.stat(climb, false)); }},
      {"list", in("..\0x"s), [&](const ScopedDir& s) { return refusal(s.read_dir(in("..\0x"s))); }},
      {"watch", climb, [&](const ScopedDir& s) { return refusal(s.watch_target(climb)); }},
      {"write", plant,
       [&](const ScopedDir& s) { return refusal(s.write_file(plant, "x", false, true, false)); }},
      {"truncate", climb, [&](const ScopedDir& s) { return refusal(s.truncate(climb, 0)); }},
      {"mkdir", made, [&](const ScopedDir& s) { return refusal(s.mkdir(made, false)); }},
      {"mkdir recursive", made, [&](const ScopedDir& s) { return refusal(s.mkdir(made, true)); }},
      {"remove", climb, [&](const ScopedDir& s) { return refusal(s.remove(climb, false)); }},
      {"remove recursive", climb, [&](const ScopedDir& s) { return refusal(s.remove(climb, true)); }},
      {"rename from", climb, [&](const ScopedDir& s) { return refusal(s.rename(climb, in("stolen"))); }},
      {"rename to", plant, [&](const ScopedDir& s) { return refusal(s.rename(in("a.txt"), plant)); }},
      {"copy from", climb, [&](const ScopedDir& s) { return refusal(s.copy_file(climb, in("stolen"))); }},
      {"copy to", plant, [&](const ScopedDir& s) { return refusal(s.copy_file(in("a.txt"), plant)); }},
      {"place", climb, [&](const ScopedDir& s) { return refusal(s.place(climb, true)); }},
  };
  for (const auto& c : cases) {
    // After every operation, the file outside keeps its text, nothing was planted, made or stolen,
    // and "a.txt" was not moved away.
    EXPECT_EQ(c.op(*scope), "forbidden path: " + c.path) << c.label;
    std::ifstream secret(top / "secret");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(secret), {}), "outside") << c.label;
    EXPECT_FALSE(fs::exists(top / "planted")) << c.label;
    EXPECT_FALSE(fs::exists(top / "made")) << c.label;
    EXPECT_FALSE(fs::exists(root / "stolen")) << c.label;
    EXPECT_TRUE(fs::exists(root / "a.txt")) << c.label;
  }
  // Once all the operations have run, root's listing is exactly what SetUp made.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(root)) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "sub", "out", "abs_out", "dir_out", "in_link", "abs_in"}));
}

TEST_F(ScopedDirTest, WatchHoldsTheFolderInsideAndNamesTheFile) {
  struct Case {
    std::string path;
    std::string folder;  // the held folder, relative to root ("." for root); empty: refused
    std::string name;    // the file's name in it
  };
  // The held folder is the path itself for a folder, with an empty name, or the file's parent
  // folder with its name. Links are resolved first: "in_link" holds "sub/deep", and "abs_in" holds
  // root with the name "a.txt".
  const std::vector<Case> cases = {
      {root.string(), ".", ""},
      {in("sub/deep"), "sub/deep", ""},
      {in("in_link"), "sub/deep", ""},
      {in("sub/deep/b.txt"), "sub/deep", "b.txt"},
      {in("abs_in"), ".", "a.txt"},
      {in("dir_out"), "", ""},
      {in("out"), "", ""},
      {in("../secret"), "", ""},
      {(top / "Downloads2").string(), "", ""},
  };
  for (const auto& c : cases) {
    const auto target = scope->watch_target(c.path);
    if (c.folder.empty()) {
      ASSERT_FALSE(target) << c.path;
      EXPECT_EQ(target.error(), "forbidden path: " + c.path);
      continue;
    }
    ASSERT_TRUE(target) << c.path << ": " << target.error();
    std::error_code ec;
    // The kernel's /proc entry for the held descriptor gives the folder's resolved path. It is
    // compared with the canonical form because root may be reached through links of its own.
    const auto held = fs::read_symlink("/proc/self/fd/" + std::to_string(target->folder.get()), ec);
    EXPECT_EQ(held, fs::canonical(root / c.folder)) << c.path;
    EXPECT_EQ(target->name, c.name) << c.path;
  }
  const auto missing = scope->watch_target(in("missing"));
  ASSERT_FALSE(missing);
  // A missing target inside root is an OS error naming the path, not a refusal.
  EXPECT_EQ(missing.error(), in("missing") + ": No such file or directory");
}

// Only regular files are opened, and no open waits: a FIFO with no one at its other end is
// refused as it stands, whichever way the file is opened, named directly or through a link.
TEST_F(ScopedDirTest, OnlyRegularFilesOpenAndNoneWaits) {
  const hx::test::WriterlessFifo fifo(root / "pipe");
  fs::create_symlink("pipe", root / "pipe_link");
  using Call = std::function<hx::Result<void>(const ScopedDir&, const std::string&)>;
  // Wraps open_file with the given options as a Call that keeps only success or the error and
  // drops the descriptor.
  const auto opening = [](OpenOptions options) -> Call {
    return [options](const ScopedDir& s, const std::string& path) -> hx::Result<void> {
      auto fd = s.open_file(path, options);
      if (!fd) return hx::fail(fd.error());
      return {};
    };
  };
  const std::vector<std::pair<std::string, Call>> calls = {
      {"read",
       [](const ScopedDir& s, const std::string& path) -> hx::Result<void> {
         auto data = s.read_file(path);
         if (!data) return hx::fail(data.error());
         return {};
       }},
      {"write", [](const ScopedDir& s,
                   const std::string& path) { return s.write_file(path, "x", false, true, false); }},
      {"append", [](const ScopedDir& s,
                    const std::string& path) { return s.write_file(path, "x", true, true, false); }},
      {"truncate", [](const ScopedDir& s, const std::string& path) { return s.truncate(path, 0); }},
      {"copy from",
       [&](const ScopedDir& s, const std::string& path) { return s.copy_file(path, in("copy")); }},
      {"open to read", opening({})},
      {"open to write", opening({.read = false, .write = true})},
      {"open to read and write", opening({.read = true, .write = true})},
  };
  for (const auto& name : {"pipe", "pipe_link"}) {
    for (const auto& [what, call] : calls) {
      SCOPED_TRACE(std::string(what) + " " + name);
      // Each call runs on a thread of its own, so a call that waited on the FIFO would hold that
      // thread and not the test's; its outcome is taken through the FIFO helper.
      auto pending = std::async(std::launch::async, [&, path = in(name)] { return call(*scope, path); });
      const auto done = fifo.answer(pending);
      // Every call, through the FIFO's name or its link, must fail with "not a regular file" after
      // the path.
      EXPECT_EQ(done ? "done" : done.error(), in(name) + ": not a regular file");
    }
  }
  // The refused copy left no destination, and the FIFO is still a FIFO.
  EXPECT_FALSE(fs::exists(root / "copy"));
  EXPECT_EQ(fs::status(root / "pipe").type(), fs::file_type::fifo);
}

// A file read whole holds at most 256 MiB: a larger one is refused before a byte is read (a
// sparse file costs no disk, so its size alone could ask for any amount of memory).
TEST_F(ScopedDirTest, AFileOverTheBoundIsRefusedUnread) {
  std::ofstream(root / "sparse").close();
  // Resizing makes a sparse file one byte over 256 MiB, so it costs no disk while its size is over
  // the bound.
  fs::resize_file(root / "sparse", (std::uintmax_t{256} << 20) + 1);
  const auto read = scope->read_file(in("sparse"));
  EXPECT_EQ(read ? "read" : read.error(), in("sparse") + ": file too large (over 256 MiB)");
  const auto copied = scope->copy_file(in("sparse"), in("copy"));
  // The copy is refused for its source with the same message, and no destination is made.
  EXPECT_EQ(copied ? "copied" : copied.error(), in("sparse") + ": file too large (over 256 MiB)");
  EXPECT_FALSE(fs::exists(root / "copy"));
}

}  // namespace
}  // namespace hx::platform
