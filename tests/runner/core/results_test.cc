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

TEST(EventTable, TwentyOneEventsFourDetached) {
  std::set<std::string> detached;
  std::set<std::string> names;
  for (const auto& e : RUNNER_EVENTS) {
    names.insert(std::string(e.name));
    if (e.delivery == Delivery::detached) detached.insert(std::string(e.name));
  }
  EXPECT_EQ(names.size(), 21u);
  EXPECT_EQ(detached, (std::set<std::string>{"runner.run_code", "runner.run_command",
                                             "runner.write_file", "runner.edit_file"}));
  EXPECT_EQ(RUNNER_EVENTS.front().name, "runner.result_ack");
  EXPECT_EQ(RUNNER_EVENTS.back().name, "runner.kill");
}

}  // namespace
}  // namespace hx::runner
