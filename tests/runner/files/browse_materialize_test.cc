// Folder browsing and materialized documents.
#include <gtest/gtest.h>

#include "runner/browse.h"
#include "runner/core/fixture.h"
#include "runner/files/files_fixture.h"
#include "runner/materialize.h"

namespace hx::runner::test {
namespace {

namespace fs = std::filesystem;

TEST(Browse, StartFolderAndParent) {
  const std::optional<fs::path> home = fs::path("/home/me");
  // Empty text, or text of only blanks, falls back to the home folder. Surrounding spaces are
  // trimmed, so " /usr " becomes "/usr".
  EXPECT_EQ(browse_start_folder("", home), fs::path("/home/me"));
  EXPECT_EQ(browse_start_folder(" \t\xC2\xA0", home), fs::path("/home/me"));
  EXPECT_EQ(browse_start_folder(" /usr ", home), fs::path("/usr"));
  // With no home folder, browsing starts at "/".
  EXPECT_EQ(browse_start_folder("", std::nullopt), fs::path("/"));
  // "/" and "" have no parent. A trailing slash is ignored, so "/usr/lib/" gives "/usr". A
  // one-part relative path has the empty parent "".
  EXPECT_EQ(parent_text("/"), std::nullopt);
  EXPECT_EQ(parent_text(""), std::nullopt);
  EXPECT_EQ(parent_text("/usr"), "/");
  EXPECT_EQ(parent_text("/usr/lib/"), "/usr");
  EXPECT_EQ(parent_text("rel"), "");
}

TEST(Browse, ListsOneLevelSortedWithoutHiddenNamesOrLinkFolders) {
  hx::test::TempDir dir;
  const auto& p = dir.path();
  fs::create_directories(p / "zeta");
  fs::create_directories(p / "Beta");
  fs::create_directories(p / "alpha");
  fs::create_directories(p / ".git");
  put_file(p, ".env", "");
  put_file(p, "alpha.txt", "");
  put_file(p, "README", "");
  fs::create_directory_symlink(p / "zeta", p / "link");
  // The listing's path and parent are canonical, so links in the temporary folder's own path are
  // resolved.
  const auto listing = browse_folder(p);
  EXPECT_EQ(listing.path, fs::canonical(p).string());
  EXPECT_EQ(listing.parent, fs::canonical(p).parent_path().string());
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& e : listing.entries) got.emplace_back(e.name, e.is_dir);
  // Folders come before files, and each group sorts without regard to case (alpha, Beta, zeta).
  // Dot-names are left out, and the link to a folder is listed as a non-folder.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{{"alpha", true},
                                                            {"Beta", true},
                                                            {"zeta", true},
                                                            {"alpha.txt", false},
                                                            {"link", false},
                                                            {"README", false}}));
  const auto payload = browse_payload("r1", listing);
  // The payload dumps "entries" first and keeps the listing's order.
  EXPECT_TRUE(payload.dump().starts_with(R"({"entries":[{"is_dir":true,"name":"alpha"},)"));
  EXPECT_EQ(payload["req_id"], "r1");
}

TEST(Browse, CapsAtFiveHundredAndHandlesRootsFilesAndMissingFolders) {
  hx::test::TempDir dir;
  const auto& p = dir.path();
  for (int i = 0; i < 600; ++i) put_file(p / "many", "f" + std::to_string(i), "");
  for (int i = 0; i < 50; ++i) put_file(p / "many", ".h" + std::to_string(i), "");
  // Of 650 files, 600 are visible; the listing stops at BROWSE_MAX_ENTRIES and still contains no
  // dot-names.
  const auto many = browse_folder(p / "many");
  EXPECT_EQ(many.entries.size(), BROWSE_MAX_ENTRIES);
  for (const auto& e : many.entries) EXPECT_FALSE(e.name.starts_with("."));

  // The filesystem root has no parent.
  const auto root = browse_folder("/");
  EXPECT_EQ(root.path, "/");
  EXPECT_EQ(root.parent, std::nullopt);
  EXPECT_FALSE(root.entries.empty());

  put_file(p, "file.txt", "");
  // A file path gives its canonical path, the folder holding it as parent, and no entries.
  const auto file = browse_folder(p / "file.txt");
  EXPECT_EQ(file.path, fs::canonical(p / "file.txt").string());
  EXPECT_EQ(file.parent, fs::canonical(p).string());
  EXPECT_TRUE(file.entries.empty());

  // A missing path is returned as given, trailing slash included, with a lexical and non-canonical
  // parent.
  const auto missing = browse_folder(p / "none/");
  EXPECT_EQ(missing.path, (p / "none/").string());
  EXPECT_EQ(missing.parent, p.string());
  EXPECT_TRUE(missing.entries.empty());

  // An empty path gives empty text, no parent and no entries.
  const auto empty = browse_folder("");
  EXPECT_EQ(empty.path, "");
  EXPECT_EQ(empty.parent, std::nullopt);
  EXPECT_TRUE(empty.entries.empty());
}

TEST(Materialize, DocumentNames) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"report.pdf", "report.pdf"},
      {"docs/report.pdf", "report.pdf"},
      {"..\\..\\report.pdf", "report.pdf"},
      {"C:\\x\\report.pdf", "report.pdf"},
      {"inbox/a.txt/", "a.txt"},
      {"a/.", "a"},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"a\\..", std::nullopt},
      {"C:", std::nullopt},
      {"\\", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {".env", ".env"},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(document_file_name(name), expected) << name;
  }
}

TEST(Materialize, WritesUsableEntriesAndListsOnlyThoseWritten) {
  hx::test::TempDir dir;
  const auto& p = dir.path();
  // A folder named blocked.txt makes the later write to that name fail.
  fs::create_directories(p / "blocked.txt");  // a folder where a file should go: the write fails
  const nlohmann::json files = {
      {{"name", "inbox/a.txt"}, {"b64", "aGk="}},
      {{"name", "b.txt"}, {"b64", "not base64"}},
      {{"name", "c.txt"}, {"b64", ""}},
      {{"name", "x/.."}, {"b64", "aGk="}},
      {{"name", "blocked.txt"}, {"b64", "aGk="}},
      {{"name", "a.txt"}, {"b64", "Ynll"}},
      {{"b64", "aGk="}},
      "not an object",
  };
  // Only "inbox/a.txt" (stored as a.txt) and the later "a.txt" are written. Bad base64, empty
  // content, a name with no usable part, the failed write, a missing name and a non-object are all
  // skipped. The second write replaces the first, so the name is listed twice and the file holds
  // "bye".
  EXPECT_EQ(write_named_files(p, files).written, (std::vector<std::string>{"a.txt", "a.txt"}));
  EXPECT_EQ(read_file(p / "a.txt"), "bye");
  EXPECT_FALSE(fs::exists(p / "b.txt"));
  EXPECT_FALSE(fs::exists(p / "c.txt"));
  // An object or null where a list is expected writes nothing.
  EXPECT_TRUE(write_named_files(p, nlohmann::json::object()).written.empty());
  EXPECT_TRUE(write_named_files(p, nullptr).written.empty());
}

}  // namespace
}  // namespace hx::runner::test
