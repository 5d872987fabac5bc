#include "runner/results.h"

#include <gtest/gtest.h>

#include "platform/base64.h"
#include "runner/events.h"

namespace hx::runner {
namespace {

using nlohmann::json;

TEST(Results, ErrorResultShape) {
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
  EXPECT_EQ(*hx::base64_decode(result_payload("t", bad)["b64"].get<std::string>()), "{}");
}

TEST(PayloadToValue, Table) {
  using hx::sio::Payload;
  EXPECT_EQ(payload_to_value(Payload{json::array({{{"task_id", "a"}}, 2})}), (json{{"task_id", "a"}}));
  EXPECT_EQ(payload_to_value(Payload{json::array()}), json(nullptr));
  EXPECT_EQ(payload_to_value(Payload{json::array({R"({"task_id":"b"})"})}), (json{{"task_id", "b"}}));
  EXPECT_EQ(payload_to_value(Payload{json::array({"not json"})}), json(nullptr));
  EXPECT_EQ(payload_to_value(Payload{json::array(), true}), json(nullptr));
}

TEST(EventTable, EveryEventInOrderWithItsDelivery) {
  constexpr auto in_order = Delivery::in_order;
  constexpr auto detached = Delivery::detached;
  const std::vector<std::pair<std::string, Delivery>> expected = {
      {"runner.result_ack", in_order},    {"runner.run_code", detached},
      {"runner.run_command", detached},   {"runner.read_file", in_order},
      {"runner.list_dir", in_order},      {"runner.glob", in_order},
      {"runner.grep", in_order},          {"runner.materialize", in_order},
      {"runner.git", in_order},           {"runner.fs.read_bytes", in_order},
      {"runner.fs.write_bytes", in_order}, {"runner.write_file", detached},
      {"runner.edit_file", detached},     {"runner.term.open", in_order},
      {"runner.term.input", in_order},    {"runner.term.resize", in_order},
      {"runner.term.close", in_order},    {"runner.term.attach", in_order},
      {"runner.browse", in_order},        {"runner.approve", in_order},
      {"runner.kill", in_order},
  };
  std::vector<std::pair<std::string, Delivery>> table;
  for (const auto& e : RUNNER_EVENTS) table.emplace_back(std::string(e.name), e.delivery);
  EXPECT_EQ(table, expected);
}

}  // namespace
}  // namespace hx::runner
