/*
 * Tests the typed readers for request fields. A field of the wrong JSON type reads as absent, and
 * task_id_of and text return "" for requests that are not objects.
 */
#include "runner/request.h"

#include <gtest/gtest.h>

namespace hx::runner {
namespace {

using nlohmann::json;

TEST(Request, WrongTypesCountAsAbsent) {
  // One object holds a value of each JSON type, so every reader meets both matching and
  // mismatching types.
  const json r = json::parse(R"({"s":"x","n":5,"f":1.5,"b":true,"bf":false,"bs":"true",
    "neg":-3,"a":[1],"o":{"k":1},"nul":null})");
  EXPECT_EQ(text(r, "s"), "x");
  EXPECT_EQ(text(r, "n"), "");
  EXPECT_EQ(text(r, "missing"), "");
  EXPECT_FALSE(opt_text(r, "nul"));
  EXPECT_TRUE(flag(r, "b"));
  EXPECT_FALSE(flag(r, "bf"));
  EXPECT_FALSE(flag(r, "bs"));  // only the JSON value true switches a flag on
  EXPECT_FALSE(flag(r, "n"));
  EXPECT_EQ(opt_int(r, "n"), 5);
  EXPECT_EQ(opt_int(r, "neg"), -3);
  // 1.5 is rejected, so opt_int accepts only integral JSON numbers.
  EXPECT_FALSE(opt_int(r, "f"));
  EXPECT_FALSE(opt_int(r, "s"));
  EXPECT_EQ(opt_uint(r, "n"), 5u);
  // opt_uint rejects -3 instead of wrapping it to a large unsigned value.
  EXPECT_FALSE(opt_uint(r, "neg"));
  EXPECT_NE(opt_array(r, "a"), nullptr);
  EXPECT_EQ(opt_array(r, "o"), nullptr);
  EXPECT_NE(opt_object(r, "o"), nullptr);
}

TEST(Request, TaskIdDefaultsToEmptyAndNonObjectsReadAsEmpty) {
  EXPECT_EQ(task_id_of(json{{"task_id", "t1"}}), "t1");
  EXPECT_EQ(task_id_of(json{{"task_id", 7}}), "");
  EXPECT_EQ(task_id_of(json::object()), "");
  EXPECT_EQ(task_id_of(json(nullptr)), "");
  EXPECT_EQ(task_id_of(json::array({"task_id"})), "");
  EXPECT_EQ(text(json("a string"), "task_id"), "");
}

}  // namespace
}  // namespace hx::runner
