// The fast JSON writer and reader give what nlohmann::json gives, on a table of tricky
// texts and on random documents.
#include <gtest/gtest.h>

#include <random>

#include "socketio/json_text.h"

// The case tables are laid out by hand, a case a line where it fits.
// clang-format off

namespace hx::sio {
namespace {

using nlohmann::json;

std::string ours(const json& j) {
  std::string out;
  append_json(out, j);
  return out;
}

std::string theirs(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

TEST(SocketioJsonText, WritesWhatNlohmannWrites) {
  const json cases[] = {
      nullptr, true, false, 0, -17, 18446744073709551615u, 1.5, -2.25e-8, "", "plain",
      "quote \" backslash \\ slash / tab \t nl \n cr \r bs \b ff \f nul " + std::string(1, '\0') + " \x1f \x7f",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "bad \xff byte", "cut \xE2\x82", "overlong \xC0\xAF",
      "surrogate \xED\xA0\x80", json::array(), json::object(), json::parse(R"({"b":[1,{"c":null}],"a":"x","é":2})"),
  };
  for (const auto& j : cases) {
    SCOPED_TRACE(theirs(j));
    EXPECT_EQ(ours(j), theirs(j));
  }
}

TEST(SocketioJsonText, ReadsWhatNlohmannReads) {
  const char* texts[] = {
      "null", " true ", "false", "0", "-0", "12", "-3.5e+2", "1E3", "18446744073709551615", "-9223372036854775808",
      R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u00e9\u20AC\ud83d\ude00")", "\"caf\xC3\xA9\"", "[]", "{}", " [ 1 , 2 ] ",
      R"({"k":{"k":[{"x":"y"}]},"k2":1,"k":3})", "\t\n\r [\"x\"]",
      // Integers around the widths they are read in, and past them.
      "7", "-7", "999999999999999999", "-999999999999999999", "1000000000000000000", "9223372036854775807",
      "9223372036854775808", "-9223372036854775809", "18446744073709551616", "1e2", "-0.0",
  };
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    auto got = parse_json(t);
    ASSERT_TRUE(got.has_value());
    const json want = json::parse(t);
    EXPECT_EQ(*got, want);
    // Same kind of number too: equality alone holds 1 and 1u and 1.0 the same.
    EXPECT_EQ(got->type(), want.type());
  }
  const char* bad[] = {
      "", " ", "nul", "tru", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{1:2}", "[1 2]", "\"open", "\"ctl \x01\"",
      "\"bad \xff\"", "\"cut \xE2\x82\"", R"("\x")", R"("\u12")", R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")",
      "01", "-01", "00", "1.", "-", "--1", "1-", "+1", ".5", "1e", "[1]x", "{} {}", "\"a\"\"b\"",
  };
  for (const char* t : bad) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(parse_json(t).has_value());
    EXPECT_TRUE(json::parse(t, nullptr, false).is_discarded());
  }
}

// Every value a document holds, itself included.
std::size_t value_count(const json& j) {
  std::size_t n = 1;
  if (j.is_structured()) {
    for (const auto& v : j) n += value_count(v);
  }
  return n;
}

TEST(SocketioJsonText, ReadsAnEventInOnePassAsTheWholeParseSplitsIt) {
  const char* texts[] = {
      R"(["a"])", R"( [ "ev" , {"k":[1,2]} , "x" , null ] )", R"(["caf\u00e9",-1,2.5])", R"(["",[]])",
      // Not events: the whole parse refuses them or finds no name first.
      R"([])", R"([1,"a"])", R"({"a":1})", R"("a")", R"(["a",])", R"(["a" "b"])", R"(["a"] x)", R"(["a")",
      R"(["a",01])",
  };
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    const json whole = json::parse(t, nullptr, false);
    const bool named = whole.is_array() && !whole.empty() && whole[0].is_string();
    std::string name;
    json args;
    ASSERT_EQ(parse_event_json(t, name, args), named);
    if (!named) continue;
    EXPECT_EQ(json(name), whole[0]);
    EXPECT_EQ(args, json(whole.begin() + 1, whole.end()));
    // The value bound counts as parse_json counts: the array, the name and every value.
    const std::size_t values = value_count(whole);
    EXPECT_TRUE(parse_event_json(t, name, args, values)) << values;
    EXPECT_FALSE(parse_event_json(t, name, args, values - 1)) << values;
  }
}

TEST(SocketioJsonText, RefusesHostileNesting) {
  std::string deep(100000, '[');
  EXPECT_FALSE(parse_json(deep).has_value());
  std::string ok = std::string(200, '[') + std::string(200, ']');
  EXPECT_TRUE(parse_json(ok).has_value());
}

json random_value(std::mt19937& rng, int depth) {
  auto pick = rng() % (depth > 3 ? 5 : 7);
  auto random_string = [&] {
    static const std::string kBytes[] = {"a", "Z", "0", " ", "\"", "\\", "\n", std::string(1, '\x01'), "\xC3\xA9",
                                         "\xF0\x9F\x98\x80", "/", "\x7f"};
    std::string s;
    for (auto n = rng() % 12; n > 0; --n) s += kBytes[rng() % std::size(kBytes)];
    return s;
  };
  switch (pick) {
    case 0: return nullptr;
    case 1: return rng() % 2 == 0;
    case 2: return static_cast<std::int64_t>(rng()) - (1LL << 31);
    case 3: return std::ldexp(static_cast<double>(rng()), -static_cast<int>(rng() % 40));
    case 4: return random_string();
    case 5: {
      json a = json::array();
      for (auto n = rng() % 5; n > 0; --n) a.push_back(random_value(rng, depth + 1));
      return a;
    }
    default: {
      json o = json::object();
      for (auto n = rng() % 5; n > 0; --n) o[random_string()] = random_value(rng, depth + 1);
      return o;
    }
  }
}

TEST(SocketioJsonText, RandomDocumentsRoundTripLikeNlohmann) {
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    json j = random_value(rng, 0);
    std::string text = ours(j);
    ASSERT_EQ(text, theirs(j));
    auto back = parse_json(text);
    ASSERT_TRUE(back.has_value()) << text;
    ASSERT_EQ(*back, json::parse(text)) << text;
  }
}

}  // namespace
}  // namespace hx::sio
// clang-format on
