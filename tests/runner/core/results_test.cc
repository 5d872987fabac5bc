/*
 * Tests how results are built and sent. It covers the fixed JSON shape of task and error results,
 * and payloads that carry the compact JSON text as base64 beside the task id. It checks that
 * stdout and stderr are cut from their starts until the text fits a byte limit, and that the
 * direct frame writer matches the client's encoder. It also covers decoding of incoming payloads,
 * and the order and delivery mode of the runner's event table.
 */
#include "runner/results.h"

#include <gtest/gtest.h>

#include "platform/base64.h"
#include "runner/events.h"
#include "runner/result_cut.h"
#include "runner/utf8_text.h"
#include "socketio/packet.h"

namespace hx::runner {
namespace {

using nlohmann::json;

TEST(Results, ErrorResultShape) {
  // Keys come out sorted because nlohmann's default object type orders them. An error result
  // carries null exit_code and empty outputs.
  EXPECT_EQ(error_result("t2", "timed out").dump(),
            R"({"error":"timed out","exit_code":null,"files":[],"stderr":"","stdout":"","task_id":"t2"})");
}

TEST(Results, PayloadIsCompactJsonInPaddedBase64) {
  const json r = task_result("t1", "ok", "", 0);
  const json p = result_payload("t1", r);
  EXPECT_EQ(p["task_id"], "t1");
  EXPECT_EQ(*hx::base64_decode(p["b64"].get<std::string>()),
            R"({"exit_code":0,"files":[],"stderr":"","stdout":"ok","task_id":"t1"})");
  // A result that cannot be written as JSON travels as "{}".
  const json bad = {{"stdout", std::string("\xFF")}};
  // "\xFF" is not valid UTF-8, so the result cannot be dumped, and the payload falls back to "{}".
  EXPECT_EQ(*hx::base64_decode(result_payload("t", bad)["b64"].get<std::string>()), "{}");
}

// The text kept after a cut's note, and the note's count.
std::pair<std::size_t, std::string> after_note(const std::string& text) {
  // A cut text starts with "[" and the omitted byte count, and its note ends at the first newline.
  // Any other text counts as uncut, with count 0.
  const auto nl = text.find('\n');
  if (text.rfind('[', 0) != 0 || nl == std::string::npos) return {0, text};
  return {std::stoul(text.substr(1)), text.substr(nl + 1)};
}

TEST(ResultCut, TextsLoseTheirStartsUntilTheResultFits) {
  std::string accents;
  // 5000 two-byte characters make 10000 bytes.
  for (int i = 0; i < 5000; ++i) accents += "\xC3\xA9";  // "é", two bytes each
  const std::string quotes(8000, '"');                   // two bytes each in JSON
  struct Case {
    const char* name;
    std::string out, err;
    std::size_t limit;
  } cases[] = {
      {"fits", "ok", "", 1000},
      {"stdout cut on a character border", accents, "", 4001},
      {"stdout cut inside a character keeps from the next one", accents, "", 4000},
      {"escapes counted", quotes, "", 3000},
      {"both cut when one is not enough", std::string(3000, 'o'), std::string(2000, 'e'), 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json r = task_result("t1", c.out, c.err, 0);
    const std::string text = result_text_within(r, c.limit);
    // The whole JSON text must fit the limit, not just the outputs.
    EXPECT_LE(text.size(), c.limit);
    const json back = json::parse(text);
    EXPECT_EQ(back["exit_code"], 0);
    EXPECT_EQ(back["task_id"], "t1");
    for (const auto& [key, whole] : {std::pair{"stdout", c.out}, std::pair{"stderr", c.err}}) {
      const auto [omitted, kept] = after_note(back[key].get<std::string>());
      EXPECT_TRUE(is_valid_utf8(kept));
      // Kept bytes plus the note's count equal the original length, so the count is the number of
      // bytes removed from the front.
      EXPECT_EQ(omitted + kept.size(), whole.size());
      EXPECT_EQ(whole.substr(omitted), kept);
    }
  }
  // Nothing to cut: the text stays whole even when it is too long.
  const json other = {{"content", std::string(500, 'x')}};
  // JSON without stdout or stderr is returned as its plain dump, even when it is over the limit.
  EXPECT_EQ(result_text_within(other, 100), other.dump());
}

TEST(ResultCut, PayloadMessageStaysWithinTheLimit) {
  // 100000 bytes of output force a cut at every limit tried.
  const json r = task_result("t9", std::string(100000, 'a'), "", 0);
  for (std::size_t limit : {1000u, 4096u, 65536u}) {
    const std::string frame = hx::sio::encode_event_frame("runner.result", result_payload("t9", r, limit));
    EXPECT_LE(frame.size(), limit);
    // The frame must also use the room it has: it ends within 200 bytes of the limit, so the cut
    // removes little more than needed.
    EXPECT_GT(frame.size(), limit - 200);
  }
}

// The frame written straight from the result is the one the client writes for its payload:
// escaped task ids, results nlohmann cannot write, and results cut to a message limit.
TEST(ResultFrame, IsThePayloadsOwnFrame) {
  std::string lines;
  // Each of the 3000 lines mixes quotes, a tab and a two-byte character, so both JSON escapes and
  // UTF-8 boundaries affect the size.
  for (int i = 0; i < 3000; ++i) lines += "line \"" + std::to_string(i) + "\"\t\xC3\xA9\n";
  struct Case {
    const char* name;
    std::string task_id;
    json result;
    std::size_t limit;
  } cases[] = {
      {"plain", "t1", task_result("t1", "ok\n", "warn", 0), 0},
      {"escaped task id", "t\"2\\\n\xC3\xA9", task_result("t\"2\\\n\xC3\xA9", "", "", std::nullopt), 0},
      {"invalid UTF-8 in the result", "t3", json{{"stdout", std::string("a\xFF")}, {"task_id", "t3"}}, 0},
      {"invalid UTF-8 in a key", "t4", json{{std::string("k\xC3"), 1}, {"task_id", "t4"}}, 0},
      {"other values", "t5", error_result("t5", "no \x01 such file"), 0},
      {"long output cut to the limit", "t6", task_result("t6", lines, lines.substr(0, 999), 3), 20000},
      {"long output whole", "t7", task_result("t7", lines, "", 1), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A limit of 0 leaves these results whole; only positive limits are checked against the frame
    // size below.
    const std::string frame = result_frame(c.task_id, c.result, c.limit);
    EXPECT_EQ(frame,
              hx::sio::encode_event_frame("runner.result", result_payload(c.task_id, c.result, c.limit)));
    if (c.limit > 0) {
      EXPECT_LE(frame.size(), c.limit);
    }
  }
  // The text in the frame is nlohmann's own compact text of the result.
  const json whole = task_result("t7", lines, "", 1);
  // Without a limit, the payload text is exactly dump() of the result.
  EXPECT_EQ(*hx::base64_decode(result_payload("t7", whole)["b64"].get<std::string>()), whole.dump());
}

TEST(PayloadToValue, Table) {
  using hx::sio::Payload;
  // Uses the first element of the args array; an object is taken as is, and further args are
  // ignored.
  EXPECT_EQ(payload_to_value(Payload{json::array({{{"task_id", "a"}}, 2})}), (json{{"task_id", "a"}}));
  EXPECT_EQ(payload_to_value(Payload{json::array()}), json(nullptr));
  // A string element is parsed as JSON. Unparsable text, an empty array, and an empty array with
  // the second field set all give null.
  EXPECT_EQ(payload_to_value(Payload{json::array({R"({"task_id":"b"})"})}), (json{{"task_id", "b"}}));
  EXPECT_EQ(payload_to_value(Payload{json::array({"not json"})}), json(nullptr));
  EXPECT_EQ(payload_to_value(Payload{json::array(), true}), json(nullptr));
}

TEST(EventTable, EveryEventInOrderWithItsDelivery) {
  constexpr auto in_order = Delivery::in_order;
  constexpr auto detached = Delivery::detached;
  // Only run_code, run_command, write_file and edit_file are detached; the other 17 events are in
  // order.
  const std::vector<std::pair<std::string, Delivery>> expected = {
      {"runner.result_ack", in_order},
      {"runner.run_code", detached},
      {"runner.run_command", detached},
      {"runner.read_file", in_order},
      {"runner.list_dir", in_order},
      {"runner.glob", in_order},
      {"runner.grep", in_order},
      {"runner.materialize", in_order},
      {"runner.git", in_order},
      {"runner.fs.read_bytes", in_order},
      {"runner.fs.write_bytes", in_order},
      {"runner.write_file", detached},
      {"runner.edit_file", detached},
      {"runner.term.open", in_order},
      {"runner.term.input", in_order},
      {"runner.term.resize", in_order},
      {"runner.term.close", in_order},
      {"runner.term.attach", in_order},
      {"runner.browse", in_order},
      {"runner.approve", in_order},
      {"runner.kill", in_order},
  };
  std::vector<std::pair<std::string, Delivery>> table;
  // Copies RUNNER_EVENTS in table order, so reordering an event fails the test just as a changed
  // delivery does.
  for (const auto& e : RUNNER_EVENTS) table.emplace_back(std::string(e.name), e.delivery);
  EXPECT_EQ(table, expected);
}

}  // namespace
}  // namespace hx::runner
