/*
 * Tests path handling for tasks. normalize_path folds "." and ".." lexically. resolve_task_path
 * joins a request path to the project root and rejects any result outside it. adopt_task_root sets
 * the root from a request's "root" field only when that field names an existing directory. The
 * tables pin exact strings, including the error texts.
 */
#include "runner/paths.h"

#include <fstream>

#include <gtest/gtest.h>

#include "runner/page_commands.h"
#include "runner/core/fixture.h"

namespace hx::runner {
namespace {

using nlohmann::json;

TEST(NormalizePath, Table) {
  // Traces: "/../../x" keeps its leading slash and drops the ".." steps above the root, giving
  // "/x". Relative "../x" becomes "x". "a/b/../../.." cancels down to empty rather than climbing
  // above its start.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/proj/./a/../b.txt", "/proj/b.txt"},
      {"/../../x", "/x"},
      {"../x", "x"},
      {".", ""},
      {"", ""},
      {"/proj/", "/proj"},
      {"//proj//a///b", "/proj/a/b"},
      {"a/b/../../..", ""},
      {"/", "/"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_path(in).string(), want) << in;
}

// want holds the full path when ok is true, and the error text otherwise.
struct ResolveCase {
  std::optional<std::string> root;
  std::string path;
  std::string want;  // resolved path, or the error text
  bool ok;
};

TEST(ResolveTaskPath, Table) {
  const std::string outside = "' is outside the project folder";
  // A shared text prefix ("/proj2") or a different case ("/Proj") is outside. "link/../x" resolves
  // lexically to "/proj/x". Under the root "/", "../../x" stays inside. A relative root accepts
  // relative paths but treats absolute ones as outside.
  const std::vector<ResolveCase> cases = {
      {"/proj", "sub/../a.txt", "/proj/a.txt", true},
      {"/proj", "../x", "path '../x" + outside, false},
      {"/proj", "/proj/../proj/a.txt", "/proj/a.txt", true},
      {"/proj", "/proj/a.txt", "/proj/a.txt", true},
      {"/proj", "/etc/passwd", "path '/etc/passwd" + outside, false},
      {"/proj", "/proj2/a.txt", "path '/proj2/a.txt" + outside, false},
      {"/proj", "/Proj/a.txt", "path '/Proj/a.txt" + outside, false},
      {"/proj", "", "/proj", true},
      {"/proj", ".", "/proj", true},
      {"/proj", "link/../x", "/proj/x", true},
      {"/proj/", "a", "/proj/a", true},
      {"/proj//", "a", "/proj/a", true},
      {"/", "../../x", "/x", true},
      {"proj", "a/b", "proj/a/b", true},
      {"proj", "../x", "path '../x" + outside, false},
      {"proj", "/proj/a", "path '/proj/a" + outside, false},
      {std::nullopt, "a.txt", NO_PROJECT_FOLDER, false},
  };
  for (const auto& c : cases) {
    // Converts the optional string to an optional path; nullopt stands for "no project folder".
    std::optional<std::filesystem::path> root;
    if (c.root) root = *c.root;
    auto r = resolve_task_path(root, c.path);
    ASSERT_EQ(r.has_value(), c.ok) << c.path << " under " << c.root.value_or("(none)");
    if (c.ok) {
      EXPECT_EQ(r->full.string(), c.want) << c.path;
      // base is the normalized root, so "/proj//" compares as "/proj". This branch runs only for
      // ok cases, and the nullopt-root case is never ok, so *c.root is always set here.
      EXPECT_EQ(r->base, normalize_path(*c.root));
    } else {
      EXPECT_EQ(r.error(), c.want);
    }
  }
}

TEST(ResolveTaskPath, NoFolderText) {
  // Pins the exact user-facing text, including the em dash.
  EXPECT_EQ(std::string(NO_PROJECT_FOLDER),
            "No project folder is selected \u2014 ask the user to choose a folder in the Halvanth "
            "app.");
}

TEST(AdoptTaskRoot, ExistingDirectoryIsAdoptedOthersLeaveTheFolder) {
  test::Runtime rt;
  test::TempHome home;
  auto state = std::make_shared<RunnerState>();
  hx::test::TempDir a, b;
  std::ofstream(a.path() / "file.txt") << "x";
  // link lives inside a and points at the separate folder b.
  std::filesystem::create_directory_symlink(b.path(), a.path() / "link");

  auto adopt = [&](json request) { rt.run(adopt_task_root(state, request)); };
  auto root = [&] { return rt.run(runner_get_root(state)); };

  // A request without "root" leaves the root unset.
  adopt(json{{"task_id", "t"}});
  EXPECT_EQ(root(), "");
  adopt(json{{"root", a.path().string()}});
  EXPECT_EQ(root(), a.path().string());
  // A file, a missing path, an empty string and a non-string value each leave the earlier root in
  // place.
  for (const json& bad :
       {json{{"root", (a.path() / "file.txt").string()}}, json{{"root", (a.path() / "missing").string()}},
        json{{"root", ""}}, json{{"root", 5}}}) {
    adopt(bad);
    EXPECT_EQ(root(), a.path().string()) << bad.dump();
  }
  // A link to a folder counts as a folder; the text is kept as written.
  const std::string via_link = (a.path() / "link").string();
  adopt(json{{"root", via_link}});
  EXPECT_EQ(root(), via_link);
  // Resolving under the adopted link joins lexically, so full is via_link/x.txt rather than a path
  // inside b.
  auto resolved = resolve_task_path(rt.run(project_root(state)), "x.txt");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->full, std::filesystem::path(via_link) / "x.txt");
  // Adoption writes no audit record.
  EXPECT_FALSE(std::filesystem::exists(home.audit_file()));
}

}  // namespace
}  // namespace hx::runner
