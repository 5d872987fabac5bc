// A command that prints more than the service accepts in one message: its result must still
// arrive, on the same connection, cut to the service's limit (the progress chunks carried
// the whole output), instead of being refused and re-sent after every reconnection.
#include <charconv>
#include <string>

#include <gtest/gtest.h>

#include "runner/proc/proc_fixture.h"

namespace hx::runner::test {
namespace {

constexpr std::string_view kLine = "0123456789abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ\n";

// What `yes <line> | head -c <bytes>` prints.
std::string printed(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + kLine.size());
  while (text.size() < bytes) text += kLine;
  text.resize(bytes);
  return text;
}

std::string command_printing(std::size_t bytes) {
  return "yes '" + std::string(kLine.substr(0, kLine.size() - 1)) + "' | head -c " + std::to_string(bytes);
}

class LargeOutputTest : public ProcTest {
 protected:
  // The peer again with `options` (and the runner connected to it once more).
  void restart_peer(const json& options) {
    // The first connection's reports are in before the mark.
    ASSERT_TRUE(peer->wait_event("runner.register"));
    const auto from = peer->mark();
    ASSERT_TRUE(peer->restart(options));
    // The register of the new connection, not a late one of the connection before.
    auto conn = peer->wait_type("connection", 15s, from);
    ASSERT_TRUE(conn);
    const std::string id = (*conn)["id"];
    ASSERT_TRUE(peer->wait_for(
        [&](const json& l) { return l.value("event", "") == "runner.register" && l.value("id", "") == id; },
        15s, from));
  }
  std::size_t disconnects(std::size_t from) {
    return peer->count([](const json& l) { return l.value("type", "") == "disconnect"; }, from);
  }
};

// The leading note's count of left-out bytes, or npos when the text has no such note.
std::size_t left_out(const std::string& text) {
  constexpr std::string_view kNote = " bytes of earlier output left out]\n";
  if (text.empty() || text[0] != '[') return std::string::npos;
  const auto end = text.find(kNote);
  if (end == std::string::npos) return std::string::npos;
  std::size_t n = 0;
  auto [ptr, ec] = std::from_chars(text.data() + 1, text.data() + end, n);
  if (ec != std::errc() || ptr != text.data() + end) return std::string::npos;
  return n;
}

// Checks that `r` is the whole result of printing `output`, its stdout cut to fit `limit`.
void expect_cut_result(const json& r, const std::string& output, std::size_t limit) {
  ASSERT_TRUE(r.is_object()) << "no result";
  EXPECT_EQ(r["exit_code"], 0);
  EXPECT_EQ(r["stderr"], "");
  const std::string stdout_text = r["stdout"].get<std::string>();
  const std::size_t omitted = left_out(stdout_text);
  ASSERT_NE(omitted, std::string::npos) << stdout_text.substr(0, 200);
  const std::string kept = stdout_text.substr(stdout_text.find('\n') + 1);
  EXPECT_EQ(omitted + kept.size(), output.size());
  EXPECT_EQ(output.substr(omitted), kept);
  // The cut keeps as much as fits: at least half of the limit is output.
  EXPECT_GT(kept.size(), limit / 2);
}

// socket.io's own default limit: 1,000,000 bytes per message.
TEST_F(LargeOutputTest, ResultOverTheServersLimitArrivesCutToTheLimit) {
  constexpr std::size_t kLimit = 1000000;
  constexpr std::size_t kBytes = 3000000;
  restart_peer({{"maxHttpBufferSize", kLimit}});
  const std::string output = printed(kBytes);
  const auto from = send("runner.run_command", {{"task_id", "big1"}, {"command", command_printing(kBytes)}});
  expect_cut_result(result_of("big1", from, 60s), output, kLimit);
  EXPECT_EQ(chunks_joined("big1", "stdout", from), output);
  EXPECT_EQ(disconnects(from), 0u);
}

// The peer never acknowledges: the next connection re-sends the result from the outbox,
// and that copy must fit the limit as the first one did.
TEST_F(LargeOutputTest, ResultReSentAfterAReconnectionIsCutToTheLimit) {
  constexpr std::size_t kLimit = 1000000;
  constexpr std::size_t kBytes = 3000000;
  restart_peer({{"maxHttpBufferSize", kLimit}});
  const std::string output = printed(kBytes);
  const auto from = send("runner.run_command", {{"task_id", "big2"}, {"command", command_printing(kBytes)}});
  ASSERT_TRUE(result_of("big2", from, 60s).is_object()) << "no first result";
  const auto again = peer->mark();
  restart_peer({{"maxHttpBufferSize", kLimit}});
  expect_cut_result(result_of("big2", again, 30s), output, kLimit);
  EXPECT_EQ(disconnects(again), 1u);  // the restart's own
}

TEST_F(LargeOutputTest, ResultUnderTheLimitIsWhole) {
  constexpr std::size_t kBytes = 300000;
  restart_peer({{"maxHttpBufferSize", 1000000}});
  const auto from =
      send("runner.run_command", {{"task_id", "small1"}, {"command", command_printing(kBytes)}});
  const json r = result_of("small1", from, 60s);
  ASSERT_TRUE(r.is_object()) << "no result";
  EXPECT_EQ(r["stdout"], printed(kBytes));
}

// The size at which the cliff showed: 100 MB of output against the peer's own limit of
// 100 MiB. Progress chunks are not reported, to keep the peer's reports small.
TEST_F(LargeOutputTest, HundredMegabytesOfOutputEndWithAResultOnTheSameConnection) {
  constexpr std::size_t kBytes = 100u * 1024 * 1024;
  restart_peer({{"summarize", 64}, {"quiet", json::array({"runner.progress"})}});
  const auto from =
      send("runner.run_command",
           {{"task_id", "huge1"}, {"command", command_printing(kBytes)}, {"timeout_seconds", 86400}});
  auto report = peer->wait_for(
      [](const json& l) {
        return l.value("event", "") == "runner.result" && l["args"][0].value("task_id", "") == "huge1";
      },
      150s, from);
  ASSERT_TRUE(report) << "no result";
  const json& b64 = (*report)["args"][0]["b64"];
  ASSERT_TRUE(b64.contains("$string"));
  EXPECT_LE(b64["$string"]["length"].get<std::size_t>(), 100u * 1024 * 1024);
  EXPECT_GT(b64["$string"]["length"].get<std::size_t>(), 50u * 1024 * 1024);
  EXPECT_EQ(disconnects(from), 0u);
}

}  // namespace
}  // namespace hx::runner::test
