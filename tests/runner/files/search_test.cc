// grep and glob over real folders.
#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

#include "runner/files/files_fixture.h"
#include "runner/glob.h"
#include "runner/grep.h"

namespace hx::runner::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> grep(const fs::path& project, const std::string& where, const std::string& pattern,
                              const std::string& flags = "") {
  auto compiled = GrepPattern::compile(pattern, flags);
  EXPECT_TRUE(compiled) << compiled.error();
  return grep_search(where.empty() ? project : project / where, project, *compiled);
}

std::string fmt_name(const char* folder, int i) {
  char name[32];
  std::snprintf(name, sizeof name, "%s/f%03d.txt", folder, i);
  return name;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(Grep, SkippedFoldersAndDisplayPaths) {
  hx::test::TempDir dir;
  const auto p = dir.path() / "proj";
  for (const char* skipped : {".git", "venv", "dist", ".venv", "build", ".next", ".idea", "target",
                              "__pycache__", ".mypy_cache", "node_modules", ".pytest_cache"}) {
    put_file(p, std::string(skipped) + "/hit.txt", "needle\n");
  }
  put_file(p, "Build/hit.txt", "needle\n");
  put_file(p, ".github/hit.txt", "needle\n");
  put_file(p, "src/notes.txt", "a\nneedle here\r\nb\n");
  put_file(p, "sub/build", "needle\n");  // a file named build is searched
  put_file(p, "src/deep/build/x.txt", "needle\n");
  EXPECT_EQ(sorted(grep(p, "", "needle")),
            (std::vector<std::string>{".github/hit.txt:1:needle", "Build/hit.txt:1:needle",
                                      "src/notes.txt:2:needle here", "sub/build:1:needle"}));
  // Relative to the project even when searching a subfolder or a single file.
  EXPECT_EQ(grep(p, "src", "needle"), std::vector<std::string>{"src/notes.txt:2:needle here"});
  EXPECT_EQ(grep(p, "src/notes.txt", "needle"), std::vector<std::string>{"src/notes.txt:2:needle here"});
  EXPECT_TRUE(grep(p, "node_modules", "needle").empty());
  EXPECT_TRUE(grep(p, "missing", "needle").empty());
  // A project folder whose own name is skipped yields nothing.
  put_file(dir.path() / "build", "a.txt", "needle\n");
  EXPECT_TRUE(grep(dir.path() / "build", "", "needle").empty());
}

TEST(Grep, SizeBoundNulFilesAndLineRules) {
  hx::test::TempDir dir;
  const auto& p = dir.path();
  std::string at_limit = "needle\n" + std::string(GREP_MAX_FILE_BYTES - 7, 'x');
  ASSERT_EQ(at_limit.size(), GREP_MAX_FILE_BYTES);
  put_file(p, "limit.txt", at_limit);
  put_file(p, "over.txt", at_limit + "x");
  std::string nul_7999 = "needle\n" + std::string(7993, 'x');
  nul_7999[7999] = '\0';
  std::string nul_8000 = "needle\n" + std::string(7994, 'x');
  nul_8000[8000] = '\0';
  put_file(p, "nul7999.txt", nul_7999);
  put_file(p, "nul8000.txt", nul_8000);
  put_file(p, "empty.txt", "");
  put_file(p, "cr.txt", "needle\r");  // a final "\r" without "\n" stays
  EXPECT_EQ(sorted(grep(p, "", "needle")),
            (std::vector<std::string>{"cr.txt:1:needle\r", "limit.txt:1:needle", "nul8000.txt:1:needle"}));

  // 400 characters, not bytes, of a long matching line; invalid UTF-8 replaced.
  std::string wide;
  for (int i = 0; i < 500; ++i) wide += "\xC3\xA9";
  put_file(p, "w/wide.txt", "x" + wide + "\n\xff match\n");
  auto lines = grep(p, "w", "x|match");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "w/wide.txt:1:x" + wide.substr(0, 399 * 2));
  EXPECT_EQ(lines[1], "w/wide.txt:2:\xEF\xBF\xBD match");
}

TEST(Grep, AnchorsCaseFlagAndTheMatchCap) {
  hx::test::TempDir dir;
  const auto& p = dir.path();
  put_file(p, "a.txt", "ERROR one\r\nan error\nend ok\nstart\n");
  EXPECT_EQ(grep(p, "", "error"), std::vector<std::string>{"a.txt:2:an error"});
  EXPECT_EQ(grep(p, "", "error", "i").size(), 2u);
  EXPECT_EQ(grep(p, "", "error", "multiline").size(), 2u);
  EXPECT_EQ(grep(p, "", "error", "I").size(), 1u);
  EXPECT_EQ(grep(p, "", "one$"), std::vector<std::string>{"a.txt:1:ERROR one"});
  EXPECT_EQ(grep(p, "", "^start$"), std::vector<std::string>{"a.txt:4:start"});
  EXPECT_EQ(grep(p, "", "\\Astart"), std::vector<std::string>{"a.txt:4:start"});
  EXPECT_EQ(grep(p, "", "(?-m)^end"), std::vector<std::string>{"a.txt:3:end ok"});
  EXPECT_TRUE(grep(p, "", "one\\s+an").empty());  // never across lines
  EXPECT_EQ(grep(p, "", "").size(), 4u);          // the empty expression matches every line

  std::string many;
  for (int i = 0; i < 200; ++i) many += "hit\n";
  put_file(p, "m1.txt", many);
  put_file(p, "m2.txt", many);
  EXPECT_EQ(grep(p, "", "hit").size(), GREP_MAX_MATCHES);

  auto bad = GrepPattern::compile("(", "");
  ASSERT_FALSE(bad);
  // The detail is the regular-expression engine's own wording, which is not ours to fix.
  EXPECT_TRUE(bad.error().starts_with("invalid regex: ")) << bad.error();
  EXPECT_GT(bad.error().size(), std::string_view("invalid regex: ").size());
}

// The lines of every file below `folder`, depth first in the order the folders list their
// entries: the order grep reports them in.
void walk_order(const fs::path& folder, const fs::path& project, std::vector<std::string>& out) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_directory()) {
      walk_order(entry.path(), project, out);
    } else {
      out.push_back(entry.path().lexically_relative(project).string() + ":1:hit " +
                    entry.path().filename().string());
    }
  }
}

TEST(Grep, ReportsInWalkOrderAndKeepsTheFirstOfTheCap) {
  hx::test::TempDir dir;
  const auto& p = dir.path();
  // Folders of files with subfolders among them, more hits than the cap keeps.
  for (int d = 0; d < 30; ++d) {
    const std::string folder = "d" + std::to_string(d);
    for (int f = 0; f < 40; ++f) {
      const std::string name = "f" + std::to_string(f) + ".txt";
      put_file(p, folder + "/" + name, "hit " + name + "\n");
      if (f % 10 == 0) {
        put_file(p, folder + "/s" + std::to_string(f) + "/" + name, "hit " + name + "\n");
      }
    }
  }
  std::vector<std::string> expected;
  walk_order(p, p, expected);
  ASSERT_GT(expected.size(), GREP_MAX_MATCHES);
  expected.resize(GREP_MAX_MATCHES);
  EXPECT_EQ(grep(p, "", "hit"), expected);
}

// An expression that matches empty at a line's end ("$") finds the last line of a file that
// does not end with a line feed, as it finds every other line.
TEST(Grep, EmptyMatchAtTheEndOfAnUnterminatedLastLine) {
  hx::test::TempDir dir;
  const auto& p = dir.path();
  put_file(p, "a.txt", "first\nlast");
  const std::vector<std::string> both{"a.txt:1:first", "a.txt:2:last"};
  EXPECT_EQ(grep(p, "", "$"), both);
  EXPECT_EQ(grep(p, "", "q*$"), both);
  EXPECT_EQ(grep(p, "", "\\b$"), both);
  put_file(p, "a.txt", "first\nlast\n");
  EXPECT_EQ(grep(p, "", "$"), both);
}

TEST(Glob, PatternsDotFilesFoldersAndOrder) {
  hx::test::TempDir dir;
  const auto p = dir.path() / "proj";
  put_file(p, "notes.txt", "");
  put_file(p, ".env", "");
  put_file(p, "Z.txt", "");
  put_file(p, "a.txt", "");
  put_file(p, "src/x.txt", "");
  put_file(p, "src/deep/y.txt", "");
  put_file(p, "src/deep/y.rs", "");
  put_file(dir.path(), "outside.txt", "");
  fs::create_directories(p / "empty");
  using V = std::vector<std::string>;
  EXPECT_EQ(glob_search(p, "*.txt", p), (V{"Z.txt", "a.txt", "notes.txt"}));
  EXPECT_EQ(glob_search(p, "*.TXT", p), V{});
  EXPECT_EQ(glob_search(p, "**/*.txt", p), (V{"Z.txt", "a.txt", "notes.txt", "src/deep/y.txt", "src/x.txt"}));
  EXPECT_EQ(glob_search(p, "*", p), (V{".env", "Z.txt", "a.txt", "empty", "notes.txt", "src"}));
  EXPECT_EQ(glob_search(p, "*/", p), (V{"empty", "src"}));
  EXPECT_EQ(glob_search(p, "**/", p), (V{"empty", "src", "src/deep"}));
  EXPECT_EQ(glob_search(p, "src/**/y.?s", p), V{"src/deep/y.rs"});
  EXPECT_EQ(glob_search(p, "[a-m].txt", p), V{"a.txt"});
  EXPECT_EQ(glob_search(p, "[!a].txt", p), V{"Z.txt"});
  EXPECT_EQ(glob_search(p / "src", "*.txt", p), V{"src/x.txt"});
  EXPECT_EQ(glob_search(p, "", p), V{""});
  EXPECT_EQ(glob_search(p / "src", "", p), V{"src"});
  // Inside the project only, and nothing for a pattern that is not valid.
  EXPECT_EQ(glob_search(p, "../*.txt", p), V{});
  EXPECT_EQ(glob_search(p, (dir.path() / "*.txt").string(), p), V{});
  EXPECT_EQ(glob_search(p, (p / "a.*").string(), p), V{"a.txt"});
  EXPECT_EQ(glob_search(p, "src/../a.txt", p), V{"a.txt"});
  EXPECT_EQ(glob_search(p, "[", p), V{});
  EXPECT_EQ(glob_search(p, "a**", p), V{});
  EXPECT_EQ(glob_search(p, "***", p), V{});
}

TEST(Glob, StopsAtFiveHundredInExpansionOrderThenSorts) {
  hx::test::TempDir dir;
  const auto& p = dir.path();
  // Expansion meets a/ (300 files) before b/ (300 files), so b keeps only its first 200.
  for (int i = 0; i < 300; ++i) {
    put_file(p, fmt_name("a", i), "");
    put_file(p, fmt_name("b", i), "");
  }
  auto got = glob_search(p, "*/*.txt", p);
  ASSERT_EQ(got.size(), GLOB_MAX_RESULTS);
  EXPECT_EQ(got.front(), "a/f000.txt");
  EXPECT_EQ(got.back(), "b/f199.txt");
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
}

// No name holds a NUL byte; the file system would read such a pattern only up to it and
// report names that do not exist.
TEST(Glob, APatternWithANulByteFindsNothing) {
  hx::test::TempDir dir;
  const auto& p = dir.path();
  put_file(p, "a.txt", "");
  using V = std::vector<std::string>;
  EXPECT_EQ(glob_search(p, std::string("a.txt\0x", 7), p), V{});
  EXPECT_EQ(glob_search(p, std::string("\0..", 3), p), V{});
  EXPECT_EQ(glob_search(p, std::string("*\0", 2), p), V{});
}

TEST(Glob, BracketsInTheProjectFolderAreTakenLiterally) {
  hx::test::TempDir dir;
  const auto p = dir.path() / "proj[1]";
  put_file(p, "a.txt", "");
  EXPECT_EQ(glob_search(p, "*.txt", p), std::vector<std::string>{"a.txt"});
}

TEST(Glob, DoubleStarDoesNotLoopThroughLinks) {
  hx::test::TempDir dir;
  const auto& p = dir.path();
  put_file(p, "d/a.txt", "");
  fs::create_directory_symlink(p / "d", p / "d/loop");
  fs::create_directory_symlink(p / "d", p / "d/loop2");
  EXPECT_EQ(glob_search(p, "**/*.txt", p), std::vector<std::string>{"d/a.txt"});
  // A named link to a folder is still entered by a plain component.
  EXPECT_EQ(glob_search(p, "d/loop/*.txt", p), std::vector<std::string>{"d/loop/a.txt"});
}

}  // namespace
}  // namespace hx::runner::test
