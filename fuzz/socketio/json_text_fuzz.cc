// The JSON fast path of event frames against nlohmann::json, which it claims to match: the
// same value or both refuse (the fast path refuses more only for nesting past its depth bound,
// a leading byte order mark, and bytes after a NUL, where nlohmann stops reading), the value
// bound counted exactly, and the writer giving nlohmann's compact text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "fuzz/fuzz_check.h"
#include "fuzz/socketio/json_values.h"
#include "socketio/json_text.h"

namespace {

using hx::fuzz::all_finite;
using hx::fuzz::check;
using nlohmann::json;

// The fast path's nesting bound (objects and arrays inside each other).
constexpr std::size_t kMaxDepth = 512;

std::size_t depth_of(const json& j) {
  if (!j.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const auto& v : j) deepest = std::max(deepest, depth_of(v));
  return deepest + 1;
}

// Every array element, member value and the top value the text holds (a repeated key's
// earlier values too, though the parsed object keeps only the last).
struct ValueCount : nlohmann::json_sax<json> {
  std::size_t values = 0;
  bool value() { return ++values, true; }
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return value(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return value(); }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

std::string nlohmann_text(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void written_like_nlohmann(const json& j) {
  std::string out;
  hx::sio::append_json(out, j);
  check(out == nlohmann_text(j), "written text differs from nlohmann's", out);
}

// The one-pass event reader takes exactly the arrays that start with a string, under any
// value bound, and splits them as the whole parse does.
void event_like_whole(std::string_view text, std::size_t max_values) {
  std::string name;
  json args;
  const bool event = hx::sio::parse_event_json(text, name, args, max_values);
  auto whole = hx::sio::parse_json(text, max_values);
  const bool named = whole && whole->is_array() && !whole->empty() && (*whole)[0].is_string();
  check(event == named,
        event ? "event read from a text that is no named array" : "named array not read as an event");
  if (!event) return;
  check((*whole)[0] == name, "event name differs from the whole parse");
  check(json(whole->begin() + 1, whole->end()) == args, "event arguments differ from the whole parse");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ours = hx::sio::parse_json(text);
  event_like_whole(text, SIZE_MAX);
  event_like_whole(text, size / 4);
  const json theirs = json::parse(text.begin(), text.end(), nullptr, false);

  // Any bytes as a string value or a key: the writer replaces invalid UTF-8 as nlohmann does.
  written_like_nlohmann(json(std::string(text)));
  written_like_nlohmann(json::object({{std::string(text), 1}}));

  if (!ours) {
    check(ours.error() == "invalid JSON" || ours.error() == "invalid JSON: trailing characters",
          "refusal outside its list", ours.error());
    if (theirs.is_discarded() || depth_of(theirs) > kMaxDepth) return 0;
    // nlohmann skips a byte order mark before the text; no frame starts with one.
    if (text.starts_with("\xEF\xBB\xBF")) return 0;
    // nlohmann ends the text at a NUL byte, so it reads a value followed by one and anything
    // after it; the fast path refuses such a text whole, as a frame never holds one.
    const auto nul = text.find('\0');
    check(nul != std::string_view::npos, "refused a text nlohmann reads", ours.error());
    auto before_nul = hx::sio::parse_json(text.substr(0, nul));
    check(before_nul.has_value() && *before_nul == theirs, "refused a text nlohmann reads up to its NUL byte",
          ours.error());
    return 0;
  }
  check(!theirs.is_discarded(), "read a text nlohmann refuses");
  check(*ours == theirs, "read a value other than nlohmann's", nlohmann_text(*ours));

  // The value bound: exactly the values the text holds pass.
  ValueCount counter;
  json::sax_parse(text.begin(), text.end(), &counter);
  const std::size_t values = counter.values;
  check(hx::sio::parse_json(text, values).has_value(), "refused a text holding exactly the allowed values");
  auto over = hx::sio::parse_json(text, values - 1);
  check(!over && over.error() == fmt::format("JSON with more than {} values", values - 1),
        "a text over the value bound was not refused by it");

  written_like_nlohmann(theirs);
  // What is written reads back as the same value (a number too large for a double is
  // written as null, as nlohmann writes it).
  if (all_finite(theirs)) {
    std::string out;
    hx::sio::append_json(out, theirs);
    auto back = hx::sio::parse_json(out);
    check(back.has_value() && *back == theirs, "written text does not read back", out);
  }
  return 0;
}
