/*
 * Tests of the audit log writer: each call appends one JSON line with its keys in sorted order
 * (detail, event, task_id) to a file under a ".halvanth" folder in HOME, falling back to
 * USERPROFILE when HOME is unset. Each test runs under its own TempHome. The tests check exact
 * bytes and escaping, folder and file modes, appending to an existing log, silent failure when the
 * file cannot be opened, and whole lines under concurrent writers.
 */
#include "runner/audit.h"

#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "runner/core/fixture.h"

namespace hx::runner {
namespace {

using test::read_file;

// Keeps only the permission bits, so results compare directly with values such as 0700; a failed
// stat is reported as a test failure.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(Audit, LinesAreByteExact) {
  test::TempHome home;
  audit("set_mode", "-", "free");
  // The detail holds a quote, a backslash, a newline, a tab, byte 0x01 and non-ASCII UTF-8 bytes;
  // the expected line escapes the first five and copies the UTF-8 bytes through unchanged.
  audit("write_file.done", "t1", "a \"b\" \\ c\nd\te\x01 \xC3\xA9");
  audit("socket.close", "-", "disconnected; reconnecting");
  EXPECT_EQ(read_file(home.audit_file()),
            "{\"detail\":\"free\",\"event\":\"set_mode\",\"task_id\":\"-\"}\n"
            "{\"detail\":\"a \\\"b\\\" \\\\ c\\nd\\te\\u0001 \xC3\xA9\",\"event\":\"write_file.done\","
            "\"task_id\":\"t1\"}\n"
            "{\"detail\":\"disconnected; reconnecting\",\"event\":\"socket.close\",\"task_id\":\"-\"}\n");
}

TEST(Audit, FolderIsPrivateAndFileIsOwnerOnly) {
  test::TempHome home;
  audit("e", "t", "d");
  EXPECT_EQ(mode_of(home.path() / ".halvanth"), 0700u);
  EXPECT_EQ(mode_of(home.audit_file()), 0600u);
}

TEST(Audit, ExistingFolderKeepsItsModeAndFileIsAppended) {
  test::TempHome home;
  std::filesystem::create_directory(home.path() / ".halvanth");
  ::chmod((home.path() / ".halvanth").c_str(), 0755);
  // With the folder already at 0755, audit must leave that mode alone and only append to the
  // existing file.
  std::ofstream(home.audit_file()) << "earlier\n";
  audit("e", "t", "d");
  EXPECT_EQ(mode_of(home.path() / ".halvanth"), 0755u);
  EXPECT_EQ(read_file(home.audit_file()), "earlier\n{\"detail\":\"d\",\"event\":\"e\",\"task_id\":\"t\"}\n");
}

TEST(Audit, HomeWinsOverUserProfileWhichIsTheFallback) {
  test::TempHome home;
  hx::test::TempDir profile;
  ::setenv("USERPROFILE", profile.path().c_str(), 1);
  audit("e", "t", "d");
  EXPECT_TRUE(std::filesystem::exists(home.audit_file()));
  EXPECT_FALSE(std::filesystem::exists(profile.path() / ".halvanth"));

  ::unsetenv("HOME");
  // HOME is now unset, so this record goes to the folder under USERPROFILE.
  audit("e2", "t", "d");
  EXPECT_EQ(read_file(profile.path() / ".halvanth" / "agent-audit.log"),
            "{\"detail\":\"d\",\"event\":\"e2\",\"task_id\":\"t\"}\n");
  ::unsetenv("USERPROFILE");
  // With neither variable set, there is no home directory at all.
  EXPECT_FALSE(runner_home_dir());
  audit("e3", "t", "d");  // nowhere to write: nothing happens, nothing fails
  // Only the first record "e" is in HOME's log, so "e3" was written nowhere.
  EXPECT_EQ(test::audit_records(home.audit_file()).size(), 1u);
}

TEST(Audit, FileThatCannotBeOpenedIsSilentAndLaterRecordsAppend) {
  test::TempHome home;
  audit("first", "-", "");
  // A folder in the log's place cannot be opened for appending, whoever runs the test.
  std::filesystem::rename(home.audit_file(), home.path() / "kept.log");
  std::filesystem::create_directory(home.audit_file());
  // This record is dropped without an error. The next call opens the file afresh, so the restored
  // log gains "second".
  audit("lost", "-", "");
  std::filesystem::remove(home.audit_file());
  std::filesystem::rename(home.path() / "kept.log", home.audit_file());
  audit("second", "-", "");
  auto records = test::audit_records(home.audit_file());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["event"], "first");
  EXPECT_EQ(records[1]["event"], "second");
}

TEST(Audit, ConcurrentRecordsNeverInterleave) {
  test::TempHome home;
  // Each record is over 3000 bytes, so a write that overlapped another would split a line and stop
  // it from parsing.
  const std::string big(3000, 'x');
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([w, &big] {
      for (int i = 0; i < 100; ++i) audit("e" + std::to_string(w), std::to_string(i), big);
    });
  }
  for (auto& t : writers) t.join();
  auto records = test::audit_records(home.audit_file());  // every line parses on its own
  // 8 writers times 100 records each.
  EXPECT_EQ(records.size(), 800u);
  for (const auto& r : records) EXPECT_EQ(r["detail"], big);
}

}  // namespace
}  // namespace hx::runner
