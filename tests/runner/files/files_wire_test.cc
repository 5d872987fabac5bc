// The file tasks through the real socket.io test peer: bytes in and out at the size limit,
// writes and edits under each approval mode, and concurrent edits of one file.
#include <random>

#include <gtest/gtest.h>

#include "platform/base64.h"
#include "runner/page_commands.h"
#include "runner/files/files_fixture.h"
#include "runner/fs_read.h"
#include "runner/files/project_wire_fixture.h"

namespace hx::runner::test {
namespace {

namespace fs = std::filesystem;

// Helpers over the peer's record of received lines: `from` is a mark into that record, so each
// wait sees only lines that came after the request was sent. On timeout every helper returns a
// null json, and the caller's checks then fail on its missing fields.
class FilesWire : public ProjectWireTest {
 protected:
  // The payload of the next "runner.result" for `task_id` after `from`, as sent.
  json direct_result(const std::string& task_id, std::size_t from) {
    // Allows up to 60 seconds for the result.
    auto report = result_report(task_id, from, 60s);
    return report ? (*report)["args"][0] : json();
  }

  // Waits for the approval request of `task_id`; its payload.
  json approval_request(const std::string& task_id, std::size_t from) {
    // Matches both the event name and the task id, so approval requests for other tasks in flight
    // are passed over.
    auto report = peer->wait_for(
        [&](const json& line) {
          return line.value("event", "") == "runner.approval_request" &&
                 line["args"][0].value("task_id", "") == task_id;
        },
        15s, from);
    return report ? (*report)["args"][0] : json();
  }

  void decide(const std::string& task_id, bool approved) {
    // The decision is keyed by task id only, so it applies to whichever pending approval carries
    // that id.
    peer->emit("runner.approve", json::array({{{"task_id", task_id}, {"approved", approved}}}));
  }
};

// The same seed always gives the same bytes, so a failing run can be repeated; each byte keeps
// only the low 8 bits of a generator output.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

TEST_F(FilesWire, ReadBytesAtTheLimitByteExactAndOneMoreRefused) {
  peer->config({{"summarize", 4096}});
  const std::string data = random_bytes(FILE_TRANSFER_LIMIT, 1);
  put_file(project, "max.bin", data);
  put_file(project, "over.bin", data + "x");

  auto from = send("runner.fs.read_bytes", {{"task_id", "rb1"}, {"path", "max.bin"}});
  auto got = direct_result("rb1", from);
  EXPECT_EQ(got["size"], FILE_TRANSFER_LIMIT);
  // The peer reports this long field as a summary object, so the check compares the SHA-256 of the
  // expected base64 text with the one recorded.
  EXPECT_EQ(got["bytes_b64"]["$string"]["sha256"], hx::test::sha256_hex(hx::base64_encode(data)));
  EXPECT_FALSE(got.contains("b64"));  // sent as itself, not through the outbox wrapper

  from = send("runner.fs.read_bytes", {{"task_id", "rb2"}, {"path", "over.bin"}});
  got = direct_result("rb2", from);
  // A refused read carries the error text and a null exit code.
  EXPECT_EQ(got["error"], "over.bin is too large to open (20 MB, max 20 MB)");
  EXPECT_EQ(got["exit_code"], nullptr);
  // Only the successful read leaves a done record; the refused one adds none.
  EXPECT_EQ(audited("read_bytes.done").size(), 1u);
}

TEST_F(FilesWire, WriteBytesAtTheLimitByteExactAndOneMoreRefused) {
  peer->config({{"summarize", 4096}});
  const std::string data = random_bytes(FILE_TRANSFER_LIMIT, 2);
  auto from = send("runner.fs.write_bytes",
                   {{"task_id", "wb1"}, {"path", "in/max.bin"}, {"content_b64", hx::base64_encode(data)}});
  // A successful write answers with exactly these three fields, the size being the decoded byte
  // count.
  EXPECT_EQ(direct_result("wb1", from),
            (json{{"ok", true}, {"size", FILE_TRANSFER_LIMIT}, {"task_id", "wb1"}}));
  // Compared inside EXPECT_TRUE, a failure does not print the two 20 MB strings.
  EXPECT_TRUE(read_file(project / "in/max.bin") == data);

  from = send("runner.fs.write_bytes",
              {{"task_id", "wb2"}, {"path", "over.bin"}, {"content_b64", hx::base64_encode(data + "y")}});
  // The write side refuses oversized decoded content with its own wording, and nothing is left on
  // disk.
  EXPECT_EQ(direct_result("wb2", from)["error"], "file too large to save (max 20 MB)");
  EXPECT_FALSE(fs::exists(project / "over.bin"));

  from = send("runner.fs.write_bytes", {{"task_id", "wb3"}, {"path", "x"}, {"content_b64", "aGk"}});
  EXPECT_EQ(direct_result("wb3", from)["error"], "bad base64 content: Invalid padding");
  // Only wb1 is audited: neither the size refusal nor the base64 failure adds a done record.
  EXPECT_EQ(audited("write_bytes.done").size(), 1u);
}

TEST_F(FilesWire, ReadListAndPathErrorsNameTheRequestPath) {
  put_file(project, "a.txt", "one\ntwo\n");
  // A limit of 1 gives one numbered line and then the truncation note, with exit code 0.
  auto r = run_task("runner.read_file", {{"task_id", "r1"}, {"path", "a.txt"}, {"limit", 1}});
  EXPECT_EQ(r["stdout"], "     1\tone\n" + std::string(TRUNCATION_NOTE));
  EXPECT_EQ(r["exit_code"], 0);
  // The error quotes the request's path as sent.
  r = run_task("runner.read_file", {{"task_id", "r2"}, {"path", "../x"}});
  EXPECT_EQ(r["error"], "path '../x' is outside the project folder");
  // With no path, list_dir lists the project folder and records "." as the audit detail.
  r = run_task("runner.list_dir", {{"task_id", "l1"}});
  EXPECT_EQ(r["stdout"], "a.txt");
  const auto listed = audited("list_dir.done");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["detail"], ".");
}

// `asks` says whether an approval request is expected for this mode and network flag; `approve` is
// the decision then sent.
struct ModeCase {
  std::string mode;
  bool network;
  bool asks;
  bool approve;
};

// "free" never asks, "auto" asks only when the request sets network, and "approve" always asks; a
// refusal must leave no file behind.
TEST_F(FilesWire, WriteAndEditUnderEachApprovalMode) {
  const std::vector<ModeCase> cases = {
      {"free", false, false, true},    {"free", true, false, true}, {"auto", false, false, true},
      {"auto", true, true, true},      {"auto", true, true, false}, {"approve", false, true, true},
      {"approve", false, true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + (c.network ? " network" : "") + (c.approve ? " yes" : " no"));
    set_mode(c.mode);
    // Each case gets its own file and task ids, so a result from an earlier case cannot satisfy a
    // later wait.
    const std::string file = "f" + std::to_string(++n) + ".txt";
    const std::string write_id = "w" + std::to_string(n), edit_id = "e" + std::to_string(n);

    auto from =
        send("runner.write_file",
             {{"task_id", write_id}, {"path", file}, {"content", "hello world"}, {"network", c.network}});
    if (c.asks) {
      const auto asked = approval_request(write_id, from);
      EXPECT_EQ(asked["kind"], "file");
      // The approval shows the path, a blank line, then the full content.
      EXPECT_EQ(asked["code"], file + "\n\nhello world");
      decide(write_id, c.approve);
    }
    auto r = result_of(write_id, from);
    // A refused write ends the case, since there is no file to edit.
    if (!c.approve) {
      EXPECT_EQ(r["error"], "The write was not approved.");
      EXPECT_FALSE(fs::exists(project / file));
      continue;
    }
    // 11 is the byte length of "hello world".
    EXPECT_EQ(r["stdout"], "Wrote 11 bytes to " + file);

    from = send("runner.edit_file", {{"task_id", edit_id},
                                     {"path", file},
                                     {"old_string", "world"},
                                     {"new_string", "there"},
                                     {"network", c.network}});
    if (c.asks) {
      // For an edit the approval shows only the replacement text after the path.
      EXPECT_EQ(approval_request(edit_id, from)["code"], file + "\n\nthere");
      decide(edit_id, true);
    }
    r = result_of(edit_id, from);
    EXPECT_EQ(r["stdout"], "Edited " + file + " (1 replacement(s))");
    EXPECT_EQ(read_file(project / file), "hello there");
  }
  // Refused edits: denied record with an empty detail, file untouched, "root" not adopted.
  set_mode("approve");
  const auto other = home.path() / "other";
  fs::create_directories(other);
  auto from =
      send("runner.edit_file",
           {{"task_id", "e-no"}, {"path", "f1.txt"}, {"old_string", "hello"}, {"root", other.string()}});
  approval_request("e-no", from);
  decide("e-no", false);
  EXPECT_EQ(result_of("e-no", from)["error"], "The edit was not approved.");
  EXPECT_EQ(read_file(project / "f1.txt"), "hello there");
  // After the refusal the runner's root is still the project folder, although the request named
  // another one.
  EXPECT_EQ(rt.run(runner_get_root(state)), project.string());
  const auto denied = audited("edit_file.denied");
  ASSERT_EQ(denied.size(), 1u);
  EXPECT_EQ(denied[0]["detail"], "");
  // Two write refusals come from the table: "auto" with network, and "approve", each answered with
  // no.
  EXPECT_EQ(audited("write_file.denied").size(), 2u);
}

TEST_F(FilesWire, EditErrors) {
  put_file(project, "t.txt", "x x x");
  using Case = std::pair<json, std::string>;
  const std::vector<Case> cases = {
      {{{"path", "t.txt"}}, "old_string is empty"},
      {{{"path", "../out"}, {"old_string", ""}}, "old_string is empty"},
      {{{"path", "t.txt"}, {"old_string", "y"}}, "old_string not found in t.txt"},
      {{{"path", "none.txt"}, {"old_string", "y"}}, "could not read none.txt: No such file or directory"},
      {{{"path", "t.txt"}, {"old_string", "x"}},
       "old_string is not unique in t.txt (3 matches) \xE2\x80\x94 add surrounding context or set "
       "replace_all"},
  };
  int n = 0;
  for (const auto& [request, error] : cases) {
    json r = request;
    r["task_id"] = "err" + std::to_string(++n);
    EXPECT_EQ(run_task("runner.edit_file", r)["error"], error) << request.dump();
  }
  // None of the failed edits changed the file.
  EXPECT_EQ(read_file(project / "t.txt"), "x x x");
  // The replacement contains the search text, yet each of the three matches is replaced once,
  // giving "xx xx xx".
  auto all = run_task("runner.edit_file", {{"task_id", "all"},
                                           {"path", "t.txt"},
                                           {"old_string", "x"},
                                           {"new_string", "xx"},
                                           {"replace_all", true}});
  EXPECT_EQ(all["stdout"], "Edited t.txt (3 replacement(s))");
  EXPECT_EQ(read_file(project / "t.txt"), "xx xx xx");
}

// Two approved edits of one file both land: the per-file lock serialises read-modify-write,
// and it is taken only after the gate, so a pending approval holds nothing up.
TEST_F(FilesWire, ConcurrentEditsOfOneFileKeepBothChanges) {
  set_mode("approve");
  // The 4 MB filler lengthens each read-modify-write, widening the window in which two
  // unserialised edits would overlap; four rounds repeat the race.
  const std::string filler(4'000'000, '.');
  for (int round = 0; round < 4; ++round) {
    const std::string file = "c" + std::to_string(round) + ".txt";
    put_file(project, file, "alpha " + filler + " beta");
    const std::string a = "a" + std::to_string(round), b = "b" + std::to_string(round);
    // The mark is taken before both sends, so both approval requests are found after it.
    const auto from = peer->mark();
    send("runner.edit_file",
         {{"task_id", a}, {"path", file}, {"old_string", "alpha"}, {"new_string", "ALPHA"}});
    send("runner.edit_file",
         {{"task_id", b}, {"path", file}, {"old_string", "beta"}, {"new_string", "BETA"}});
    approval_request(a, from);
    approval_request(b, from);
    decide(a, true);
    decide(b, true);
    EXPECT_EQ(result_of(a, from)["stdout"], "Edited " + file + " (1 replacement(s))");
    EXPECT_EQ(result_of(b, from)["stdout"], "Edited " + file + " (1 replacement(s))");
    // Both changes present shows that neither edit wrote over the other.
    EXPECT_EQ(read_file(project / file), "ALPHA " + filler + " BETA");
  }

  // A write still waiting for its approval does not hold up an edit of the same file.
  put_file(project, "p.txt", "one two");
  const auto from = peer->mark();
  send("runner.edit_file",
       {{"task_id", "slow"}, {"path", "p.txt"}, {"old_string", "one"}, {"new_string", "1"}});
  send("runner.edit_file",
       {{"task_id", "fast"}, {"path", "p.txt"}, {"old_string", "two"}, {"new_string", "2"}});
  approval_request("slow", from);
  approval_request("fast", from);
  // "fast" is approved while "slow" still waits, and it completes on its own, giving "one 2".
  decide("fast", true);
  EXPECT_EQ(result_of("fast", from)["stdout"], "Edited p.txt (1 replacement(s))");
  EXPECT_EQ(read_file(project / "p.txt"), "one 2");
  decide("slow", true);
  // "slow" then applies to the file as it is after "fast", giving "1 2", so an edit reads the file
  // only after its approval.
  EXPECT_EQ(result_of("slow", from)["stdout"], "Edited p.txt (1 replacement(s))");
  EXPECT_EQ(read_file(project / "p.txt"), "1 2");
}

TEST_F(FilesWire, MaterializeListsWhatWasWritten) {
  // Of three files only "inbox/a.txt" is written: the bad base64 and the ".." name are dropped
  // without failing the task.
  auto r = run_task("runner.materialize", {{"task_id", "m1"},
                                           {"files", json::array({{{"name", "inbox/a.txt"}, {"b64", "aGk="}},
                                                                  {{"name", "b.txt"}, {"b64", "bad"}},
                                                                  {{"name", ".."}, {"b64", "aGk="}}})}});
  const auto dir = (project / "halvanth_inputs").string();
  // stdout names the absolute folder, while `dir` gives it relative to the project.
  EXPECT_EQ(r["stdout"], "Materialized 1 document(s) into " + dir);
  EXPECT_EQ(r["dir"], "halvanth_inputs");
  // The folder part of the name is dropped, so "inbox/a.txt" lands as "a.txt".
  EXPECT_EQ(r["materialized"], json::array({"a.txt"}));
  EXPECT_EQ(read_file(project / "halvanth_inputs/a.txt"), "hi");
  const auto records = audited("materialize");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["detail"], "1 files -> " + dir);

  // An empty subdir writes straight into the project folder and reports `dir` as "".
  r = run_task(
      "runner.materialize",
      {{"task_id", "m2"}, {"subdir", ""}, {"files", json::array({{{"name", "c.txt"}, {"b64", "aGk="}}})}});
  EXPECT_EQ(r["dir"], "");
  EXPECT_TRUE(fs::exists(project / "c.txt"));
  // An escaping subdir is refused before anything is created outside.
  r = run_task("runner.materialize", {{"task_id", "m3"}, {"subdir", "../elsewhere"}});
  EXPECT_EQ(r["error"], "path '../elsewhere' is outside the project folder");
  EXPECT_FALSE(fs::exists(home.path() / "elsewhere"));
  // With no files the folder is still created and `materialized` is an empty array.
  r = run_task("runner.materialize", {{"task_id", "m4"}, {"subdir", "docs"}});
  EXPECT_EQ(r["materialized"], json::array());
  EXPECT_TRUE(fs::is_directory(project / "docs"));
}

TEST_F(FilesWire, SearchesAndBrowseAnswerOnTheConnection) {
  put_file(project, "src/notes.txt", "find me\n");
  auto r = run_task("runner.grep", {{"task_id", "g1"}, {"pattern", "find"}, {"path", "src"}});
  // Matches are printed as path, line number and line, with the path relative to the project.
  EXPECT_EQ(r["stdout"], "src/notes.txt:1:find me");
  r = run_task("runner.grep", {{"task_id", "g2"}, {"pattern", "("}});
  const std::string invalid = r["error"];  // the engine's wording follows the prefix
  // Only the prefix is fixed; the check requires some engine text after its 15 characters.
  EXPECT_TRUE(invalid.starts_with("invalid regex: ") && invalid.size() > 15) << invalid;
  r = run_task("runner.glob", {{"task_id", "gl1"}, {"pattern", "**/*.txt"}});
  EXPECT_EQ(r["stdout"], "src/notes.txt");
  // Each search kind has one done record: the failed grep adds none.
  EXPECT_EQ(audited("grep.done").size(), 1u);
  EXPECT_EQ(audited("glob.done").size(), 1u);

  // Browse answers with its own event keyed by req_id; a path of only spaces answers with the
  // canonical home folder and its entries.
  const auto from = send("runner.browse", {{"req_id", "b1"}, {"path", "  "}});
  auto answer = peer->wait_event("runner.browse_result", 15s, from);
  ASSERT_TRUE(answer);
  const auto& payload = (*answer)["args"][0];
  EXPECT_EQ(payload["req_id"], "b1");
  EXPECT_EQ(payload["path"], fs::canonical(home.path()).string());
  EXPECT_EQ(payload["entries"], json::array({{{"is_dir", true}, {"name", "proj"}}}));
}

// Every task that writes, and both searches, refuse a path that leaves the project folder with
// the request's own text, and nothing appears outside.
TEST_F(FilesWire, PathsOutsideTheProjectAreRefusedAndNothingIsWrittenThere) {
  const auto outside_abs = home.path() / "outside" / "x";  // never /etc: the tests may run as root
  const std::vector<std::string> paths = {"../x", outside_abs.string(), "sub/../../x", "/etc/x"};
  int n = 0;
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    const std::string refused = "path '" + path + "' is outside the project folder";
    const std::string id = std::to_string(++n);
    // "/etc/x" is tried only with the two searches, so no writing task is ever aimed there.
    if (path != "/etc/x") {
      EXPECT_EQ(
          run_task("runner.write_file", {{"task_id", "w" + id}, {"path", path}, {"content", "no"}})["error"],
          refused);
      EXPECT_EQ(
          run_task(
              "runner.edit_file",
              {{"task_id", "e" + id}, {"path", path}, {"old_string", "a"}, {"new_string", "b"}})["error"],
          refused);
      auto from =
          send("runner.fs.write_bytes", {{"task_id", "b" + id}, {"path", path}, {"content_b64", "bm8="}});
      EXPECT_EQ(direct_result("b" + id, from)["error"], refused);
      EXPECT_EQ(run_task("runner.materialize",
                         {{"task_id", "m" + id},
                          {"subdir", path},
                          {"files", json::array({{{"name", "m.txt"}, {"b64", "bm8="}}})}})["error"],
                refused);
    }
    EXPECT_EQ(run_task("runner.grep", {{"task_id", "g" + id}, {"pattern", "x"}, {"path", path}})["error"],
              refused);
    EXPECT_EQ(run_task("runner.glob", {{"task_id", "l" + id}, {"pattern", "*"}, {"path", path}})["error"],
              refused);
  }
  EXPECT_FALSE(fs::exists(home.path() / "x"));
  EXPECT_FALSE(fs::exists(home.path() / "outside"));
  // No "sub" folder appears, so "sub/../../x" is refused before any parent folder is made.
  EXPECT_FALSE(fs::exists(project / "sub"));
  // None of the writing tasks leaves a done record.
  for (const char* event : {"write_file.done", "edit_file.done", "write_bytes.done", "materialize"}) {
    EXPECT_TRUE(audited(event).empty()) << event;
  }
}

class FilesWireNoProject : public FilesWire {
 protected:
  // Calls ProcTest::SetUp directly, skipping the setup of the classes in between, so no project
  // folder is selected.
  void SetUp() override { ProcTest::SetUp(); }
};

TEST_F(FilesWireNoProject, FileTasksAnswerThatNoFolderIsSelected) {
  const std::string none =
      "No project folder is selected \xE2\x80\x94 ask the user to choose a folder in the "
      "Halvanth app.";
  // These answer through run_task; the two byte transfers below are read with direct_result
  // instead.
  const std::vector<std::pair<std::string, json>> sent_through_outbox = {
      {"runner.read_file", {{"path", "a.txt"}}},
      {"runner.list_dir", {{"path", "."}}},
      {"runner.write_file", {{"path", "a.txt"}, {"content", "no"}}},
      {"runner.edit_file", {{"path", "a.txt"}, {"old_string", "a"}}},
      {"runner.grep", {{"pattern", "a"}}},
      {"runner.glob", {{"pattern", "*"}}},
  };
  int n = 0;
  for (const auto& [event, request] : sent_through_outbox) {
    json r = request;
    r["task_id"] = "n" + std::to_string(++n);
    EXPECT_EQ(run_task(event, r)["error"], none) << event;
  }
  for (const std::string event : {"runner.fs.read_bytes", "runner.fs.write_bytes"}) {
    const std::string id = "n" + std::to_string(++n);
    // Both transfers get the same request, so the read request also carries content_b64.
    const auto from = send(event, {{"task_id", id}, {"path", "a.bin"}, {"content_b64", "bm8="}});
    EXPECT_EQ(direct_result(id, from)["error"], none) << event;
  }
  // Materialize refuses with its own wording.
  EXPECT_EQ(
      run_task("runner.materialize",
               {{"task_id", "nm"}, {"files", json::array({{{"name", "m.txt"}, {"b64", "bm8="}}})}})["error"],
      "No project folder is selected \xE2\x80\x94 choose a folder to materialize documents into.");
}

}  // namespace
}  // namespace hx::runner::test
