/*
 * Checks the lexical path helpers against expected strings: normalizing, directory, base name and
 * extension for single inputs, then joining segment lists and resolving them against a given
 * working directory.
 */
#include "framework/modules/path_text.h"

#include <gtest/gtest.h>

namespace hx::fw::detail {
namespace {

TEST(PathText, LexicalAnswers) {
  struct Case {
    std::string in, normal, dir, base, ext;
  };
  const std::vector<Case> cases = {
      {"/a/b/c.txt", "/a/b/c.txt", "/a/b", "c.txt", ".txt"},
      {"/a/./b/../c/", "/a/c", "/a", "c", ""},
      {"a//b", "a/b", "a", "b", ""},
      {"/", "/", "/", "", ""},
      {"", ".", ".", "", ""},
      {"file", "file", ".", "file", ""},
      {"/x/.bashrc", "/x/.bashrc", "/x", ".bashrc", ""},
      {"/x/archive.tar.gz", "/x/archive.tar.gz", "/x", "archive.tar.gz", ".gz"},
      {"../up", "../up", "..", "up", ""},
      {"/top", "/top", "/", "top", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalize_path(c.in), c.normal);
    EXPECT_EQ(path_dirname(c.in), c.dir);
    EXPECT_EQ(path_basename(c.in), c.base);
    EXPECT_EQ(path_extname(c.in), c.ext);
  }
}

TEST(PathText, JoinAndResolve) {
  EXPECT_EQ(join_paths({"/a", "b", "../c", "d.txt"}), "/a/c/d.txt");
  EXPECT_EQ(join_paths({"a", "", "/b"}), "a/b");
  EXPECT_EQ(join_paths({}), ".");
  // An absolute segment restarts resolution, so "/b" discards "a" and gives "/b/c"; with no
  // absolute segment the working directory is the base, as in "/cwd/b".
  EXPECT_EQ(resolve_paths({"a", "/b", "c"}, "/cwd"), "/b/c");
  EXPECT_EQ(resolve_paths({"a", "../b"}, "/cwd"), "/cwd/b");
  EXPECT_EQ(resolve_paths({}, "/cwd"), "/cwd");
}

}  // namespace
}  // namespace hx::fw::detail
