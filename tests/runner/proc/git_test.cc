// "runner.git" on temporary repositories.
#include <fstream>
#include <regex>

#include "runner/page_commands.h"
#include "runner/git.h"
#include "runner/proc/proc_fixture.h"

namespace hx::runner::test {
namespace {

TEST(GitParsing, LogLimitTable) {
  // Only non-negative integers count. 0 is raised to 1 and values above 500 are capped at 500. A
  // missing value, negatives, floats and strings give 50.
  const std::vector<std::pair<json, std::int64_t>> cases = {
      {json::object(), 50},    {{{"limit", 0}}, 1},
      {{{"limit", 1}}, 1},     {{{"limit", 499}}, 499},
      {{{"limit", 500}}, 500}, {{{"limit", 1000}}, 500},
      {{{"limit", -5}}, 50},   {{{"limit", 2.5}}, 50},
      {{{"limit", "3"}}, 50},  {{{"limit", 18446744073709551615ull}}, 500}};
  for (const auto& [request, limit] : cases) EXPECT_EQ(git_log_limit(request), limit) << request.dump();
}

TEST(GitParsing, LogRecords) {
  // Records end with \x1e, and fields are split on \x1f. The newline after each \x1e is not part
  // of the next sha.
  const std::string out =
      "a1\x1f"
      "Ann\x1f"
      "2024-01-01\x1f"
      "Subj\x1f"
      "extra\x1e\n"
      "b2\x1f"
      "Bob\x1f"
      "d\x1f\x1e\n"
      "c3\x1e\n  \n\x1e";
  // Fields past the fourth ("extra") are dropped, missing fields become "", and a whitespace-only
  // record yields no entry.
  EXPECT_EQ(parse_git_log(out),
            json::parse(R"([{"author":"Ann","date":"2024-01-01","sha":"a1","subject":"Subj"},
                            {"author":"Bob","date":"d","sha":"b2","subject":""},
                            {"author":"","date":"","sha":"c3","subject":""}])"));
}

TEST(GitParsing, StatusLines) {
  // The status is the two-column code with spaces trimmed, CRLF endings are accepted, spaces
  // inside a path are kept, and a line with no path ("M") is skipped.
  EXPECT_EQ(parse_git_status(" M a.txt\r\nAM b c.txt\nM\n"),
            json::parse(R"([{"path":"a.txt","status":"M"},{"path":"b c.txt","status":"AM"}])"));
}

class Git : public ProcTest {
 protected:
  // Each test starts with the root on a fresh folder holding a.txt ("one\n") and no repository.
  void SetUp() override {
    ProcTest::SetUp();
    set_root(repo.path());
    write("a.txt", "one\n");
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(repo.path() / name, std::ios::binary) << text;
  }
  // Gives each call its own task id (g1, g2, ...) so result and audit lookups do not mix calls.
  json git(json request) {
    request["task_id"] = "g" + std::to_string(++n_);
    return run_task("runner.git", request);
  }
  hx::test::TempDir repo;
  int n_ = 0;
};

bool is_sha(const json& v) {
  // A full 40-character lowercase hex commit id.
  return v.is_string() && std::regex_match(v.get<std::string>(), std::regex("[0-9a-f]{40}"));
}

TEST_F(Git, NoRepositoryAnswersEmptyWithoutCreatingOne) {
  // Without a repository, reads answer empty, status says repo=false with a null branch, and no
  // .git folder is made.
  EXPECT_EQ(git({{"op", "log"}})["commits"], json::array());
  EXPECT_EQ(git({{"op", "diff"}})["diff"], "");
  json status = git({{"op", "status"}});
  EXPECT_EQ(status["repo"], false);
  EXPECT_EQ(status["branch"], nullptr);
  EXPECT_EQ(status["changed"], json::array());
  EXPECT_FALSE(status.contains("stdout"));
  EXPECT_FALSE(std::filesystem::exists(repo.path() / ".git"));
  // Op names are case-sensitive. A missing op is reported with an empty name.
  EXPECT_EQ(git({{"op", "LOG"}})["error"], "unknown git op: LOG");
  EXPECT_EQ(git(json::object())["error"], "unknown git op: ");
}

TEST_F(Git, CommitLogStatusDiffRevert) {
  // The first commit in a folder without a repository creates one. The log then shows an "Initial
  // checkpoint" commit below it.
  json first = git({{"op", "commit"}, {"message", "first"}});
  ASSERT_EQ(first["ok"], true) << first.dump();
  ASSERT_TRUE(is_sha(first["sha"])) << first.dump();
  json log = git({{"op", "log"}});
  ASSERT_EQ(log["commits"].size(), 2u) << log.dump();
  EXPECT_EQ(log["commits"][0]["subject"], "first");
  EXPECT_EQ(log["commits"][0]["sha"], first["sha"]);
  // Commits are authored as "Halvanth".
  EXPECT_EQ(log["commits"][0]["author"], "Halvanth");
  EXPECT_EQ(log["commits"][1]["subject"], "Initial checkpoint");
  EXPECT_EQ(git({{"op", "log"}, {"limit", 1}})["commits"].size(), 1u);
  // A limit of 0 is raised to 1.
  EXPECT_EQ(git({{"op", "log"}, {"limit", 0}})["commits"].size(), 1u);
  ASSERT_EQ(audited("git.commit").size(), 1u);
  EXPECT_EQ(audited("git.commit")[0]["detail"], "first");

  write("a.txt", "two\n");
  write("b.txt", "bee\n");
  json status = git({{"op", "status"}});
  EXPECT_EQ(status["repo"], true);
  EXPECT_FALSE(status["branch"].get<std::string>().empty());
  // b.txt is new and untracked, so status lists only the modified a.txt.
  EXPECT_EQ(status["changed"], json::parse(R"([{"path":"a.txt","status":"M"}])"));
  json diff = git({{"op", "diff"}});
  EXPECT_NE(diff["diff"].get<std::string>().find("+two"), std::string::npos);
  // A diff with a sha shows that commit, including its message.
  json show = git({{"op", "diff"}, {"sha", first["sha"]}});
  EXPECT_NE(show["diff"].get<std::string>().find("first"), std::string::npos);
  EXPECT_NE(show["diff"].get<std::string>().find("+one"), std::string::npos);

  // One path only: b.txt stays untracked, a.txt is committed.
  json second = git({{"op", "commit"}, {"message", "a only"}, {"path", "a.txt"}});
  ASSERT_EQ(second["ok"], true) << second.dump();
  EXPECT_EQ(git({{"op", "status"}})["changed"], json::array());
  json all = git({{"op", "commit"}, {"message", "all"}});
  ASSERT_EQ(all["ok"], true);
  EXPECT_NE(all["sha"], second["sha"]);
  // Nothing to commit is no failure and is still recorded.
  json same = git({{"op", "commit"}, {"message", "nothing"}});
  // An empty commit returns ok with the current HEAD sha and no other keys. It still writes an
  // audit record, which makes four with first, "a only" and "all".
  EXPECT_EQ(same, (json{{"ok", true}, {"sha", all["sha"]}, {"task_id", same["task_id"]}}));
  EXPECT_EQ(audited("git.commit").size(), 4u);

  // Reverting "a only" restores a.txt to its committed "one\n".
  json revert = git({{"op", "revert"}, {"sha", second["sha"]}});
  EXPECT_EQ(revert["ok"], true) << revert.dump();
  EXPECT_EQ(read_file(repo.path() / "a.txt"), "one\n");
  ASSERT_EQ(audited("git.revert").size(), 1u);
  EXPECT_EQ(audited("git.revert")[0]["detail"], second["sha"]);
}

TEST_F(Git, RevertFailureIsAbortedAndShaRefusals) {
  json c1 = git({{"op", "commit"}, {"message", "c1"}});
  write("a.txt", "changed\n");
  json c2 = git({{"op", "commit"}, {"message", "c2"}});
  write("a.txt", "conflict\n");
  json c3 = git({{"op", "commit"}, {"message", "c3"}});
  ASSERT_TRUE(is_sha(c3["sha"]));
  // c3 changed the same line after c2, so reverting c2 conflicts.
  json failed = git({{"op", "revert"}, {"sha", c2["sha"]}});
  EXPECT_TRUE(failed["error"].get<std::string>().starts_with("revert failed: ")) << failed.dump();
  // The failed revert is aborted: no REVERT_HEAD remains, and the working file keeps c3's content.
  EXPECT_FALSE(std::filesystem::exists(repo.path() / ".git" / "REVERT_HEAD"));
  EXPECT_EQ(read_file(repo.path() / "a.txt"), "conflict\n");
  EXPECT_EQ(git({{"op", "revert"}, {"sha", ""}})["error"], "revert needs a commit sha");
  EXPECT_EQ(git({{"op", "revert"}})["error"], "revert needs a commit sha");

  const auto marker = repo.path() / "written-by-git";
  // A sha that looks like an option is rejected before git runs. The marker file proves git never
  // saw it.
  const std::string option = "--output=" + marker.string();
  EXPECT_EQ(git({{"op", "diff"}, {"sha", option}})["error"], "invalid commit sha: " + option);
  EXPECT_EQ(git({{"op", "revert"}, {"sha", option}})["error"], "invalid commit sha: " + option);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(audited("git.revert").empty());
}

TEST_F(Git, FailedAddOrCommitIsAnErrorWithoutRecord) {
  ASSERT_EQ(git({{"op", "commit"}, {"message", "base"}})["ok"], true);
  // A missing path fails at git add, and the error quotes git's text naming the file.
  json add = git({{"op", "commit"}, {"message", "m"}, {"path", "missing.txt"}});
  EXPECT_TRUE(add["error"].get<std::string>().starts_with("git add failed: ")) << add.dump();
  EXPECT_NE(add["error"].get<std::string>().find("missing.txt"), std::string::npos);
  write("a.txt", "new\n");
  // An empty message makes git commit fail. The error has a null exit_code, and the failed commits
  // write no records.
  json commit = git({{"op", "commit"}, {"message", ""}});
  EXPECT_TRUE(commit["error"].get<std::string>().starts_with("git commit failed: ")) << commit.dump();
  EXPECT_EQ(commit["exit_code"], nullptr);
  EXPECT_EQ(audited("git.commit").size(), 1u);
}

TEST_F(Git, APathIsNeverReadAsAnOption) {
  ASSERT_EQ(git({{"op", "commit"}, {"message", "base"}})["ok"], true);
  write("-A", "dash\n");
  write("a.txt", "changed\n");
  // The path is passed as a path, not as an option, so only the file named "-A" is committed.
  json dashed = git({{"op", "commit"}, {"message", "dash only"}, {"path", "-A"}});
  ASSERT_EQ(dashed["ok"], true) << dashed.dump();
  // The file named "-A" went in alone; the change to a.txt still waits.
  EXPECT_EQ(git({{"op", "status"}})["changed"], json::parse(R"([{"path":"a.txt","status":"M"}])"));
  const std::string shown = git({{"op", "diff"}, {"sha", dashed["sha"]}})["diff"];
  EXPECT_NE(shown.find("+dash"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("a.txt"), std::string::npos) << shown;
}

TEST_F(Git, NoProjectFolder) {
  // Clears the project folder. Git requests then answer with the app's prompt to choose a folder.
  ASSERT_TRUE(rt.run(runner_set_root(state, std::nullopt)));
  EXPECT_EQ(git({{"op", "status"}})["error"],
            "No project folder is selected \xE2\x80\x94 choose a folder in the Halvanth app.");
}

}  // namespace
}  // namespace hx::runner::test
