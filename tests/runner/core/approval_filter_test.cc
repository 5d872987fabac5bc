/*
 * Table tests for the helpers in runner/approval.h. is_catastrophic and is_risky classify command
 * text, and normalize_command lower-cases text and turns each white-space character into a space.
 * gated_text picks the request field that is screened, and approval_request_payload builds the
 * object sent when approval is asked.
 */
#include <gtest/gtest.h>

#include "runner/approval.h"

namespace hx::runner {
namespace {

using nlohmann::json;

// Upper case, a tab or a no-break space between the words still match, and the pattern may follow
// a prefix such as sudo or a pipe.
TEST(SafetyFilter, CatastrophicTable) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"RM -RF /tmp/x", true},
      {"rm\t-rf /", true},
      {"rm  -rf /", false},  // runs of white space are not collapsed
      {"rm\u00A0-rf ~", true},
      {"sudo mkfs.ext4 /dev/sda1", true},
      {":(){ :|:& };:", true},
      {"dd if=/dev/zero of=x", true},
      {"echo > /dev/sda", true},
      {"cat x | tee of=/dev/null", true},
      {"chmod -R 777 /", true},
      {"CHOWN -R me .", true},
      {"echo hi", false},
      {"ls -la", false},
      {"", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(is_catastrophic(text), want) << text;
}

// Word edges matter: killall is not kill, and rm given as an argument to echo is not risky. A
// redirection to an absolute path is risky with or without a space after the >.
TEST(SafetyFilter, RiskyTable) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"sudo ls", true},  {"ls", false},        {"rm x", true},       {"rmdir d", true},
      {"MV a b", true},   {"git push", true},   {"echo a >/x", true}, {"echo a > /x", true},
      {"kill 1", true},   {"killall x", false}, {"pkill x", true},    {"npm publish", true},
      {"rm\tx", false},  // only lower-cased, white space left as it is
      {"echo rm", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(is_risky(text), want) << text;
}

TEST(SafetyFilter, NormalizeReplacesEachWhiteSpaceAndLowerCasesFully) {
  // Each tab, ideographic space and line separator becomes one space, so two tabs give two spaces.
  EXPECT_EQ(normalize_command("A\t\tB\u3000C\u2028D"), "a  b c d");
  EXPECT_EQ(normalize_command("\u0130"), "i\u0307");
  EXPECT_EQ(normalize_command("\u00C9\u0410"), "\u00E9\u0430");
  // A byte that is not valid UTF-8 passes through unchanged, and the ASCII after it is still
  // lower-cased.
  EXPECT_EQ(normalize_command(std::string("x\xFFY")), std::string("x\xFFy"));
}

TEST(SafetyFilter, GatedTextIsWhatRuns) {
  const json both = {{"command", "rm -rf ~"}, {"code", "echo"}};
  EXPECT_EQ(gated_text(both, GateKind::command), "rm -rf ~");
  EXPECT_EQ(gated_text(both, GateKind::code), "echo");
  EXPECT_EQ(gated_text(json{{"path", "a"}, {"content", "rm -rf /"}}, GateKind::file), "");
}

TEST(ApprovalRequest, PayloadTable) {
  const std::string long_text(1000, 'x');
  std::string multi;
  for (int i = 0; i < 700; ++i) multi += "\u00E9";
  struct Case {
    json request;
    GateKind kind;
    json want;
  };
  // A file payload is the path, a blank line and at most 600 characters, with content taken before
  // new_string. 1000 ASCII bytes are cut to 600, while 700 two-byte é are cut to 600 characters,
  // which is 1200 bytes. An empty new_string leaves only the path, and network adds "-network" to
  // the kind.
  const std::vector<Case> cases = {
      {{{"task_id", "t"}, {"command", "ls"}},
       GateKind::command,
       {{"code", "ls"}, {"kind", "command"}, {"task_id", "t"}}},
      {{{"task_id", "t"}, {"command", "ls"}, {"network", true}},
       GateKind::command,
       {{"code", "ls"}, {"kind", "command-network"}, {"task_id", "t"}}},
      {{{"task_id", "t"}, {"command", "ls"}, {"code", "print(1)"}},
       GateKind::code,
       {{"code", "print(1)"}, {"kind", "code"}, {"task_id", "t"}}},
      {{{"task_id", "t"}, {"command", "ls"}, {"code", "print(1)"}},
       GateKind::command,
       {{"code", "ls"}, {"kind", "command"}, {"task_id", "t"}}},
      {{{"task_id", "t"}, {"path", "a.txt"}, {"new_string", long_text}},
       GateKind::file,
       {{"code", "a.txt\n\n" + long_text.substr(0, 600)}, {"kind", "file"}, {"task_id", "t"}}},
      {{{"task_id", "t"}, {"path", "a.txt"}, {"new_string", ""}},
       GateKind::file,
       {{"code", "a.txt"}, {"kind", "file"}, {"task_id", "t"}}},
      {{{"task_id", "t"}, {"path", "a.txt"}, {"content", "c"}, {"new_string", "n"}},
       GateKind::file,
       {{"code", "a.txt\n\nc"}, {"kind", "file"}, {"task_id", "t"}}},
      {{{"task_id", "t"}, {"path", "a.txt"}, {"content", multi}},
       GateKind::file,
       {{"code", "a.txt\n\n" + multi.substr(0, 1200)}, {"kind", "file"}, {"task_id", "t"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(approval_request_payload(c.request, c.kind), c.want) << c.request.dump();
  // Keys leave in ascending order.
  EXPECT_EQ(approval_request_payload(cases[0].request, GateKind::command).dump(),
            R"({"code":"ls","kind":"command","task_id":"t"})");
}

}  // namespace
}  // namespace hx::runner
