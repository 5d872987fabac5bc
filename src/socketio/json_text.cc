/*
 * Converts between nlohmann::json values and JSON text, handling the common cases itself and
 * passing the rest to nlohmann. Writing walks the value recursively. String bytes are sorted by a
 * compile-time class table, so runs of plain bytes are appended in one call. Any invalid UTF-8
 * hands the whole string to nlohmann's replacing dump. Reading is a recursive-descent Parser
 * holding a cursor into the text, a budget of values that each parse_value spends, and a flag that
 * tells an exhausted budget from a syntax error.
 */
#include "socketio/json_text.h"

#include <fmt/format.h>

#include "platform/utf8.h"

#include <array>
#include <charconv>
#include <cstdint>

namespace hx::sio {

namespace {

using nlohmann::json;

// Deeper nesting than any real message; refusing it keeps hostile input off the stack.
constexpr int kMaxDepth = 512;

// Byte classes: kPlain bytes are copied as they are, kEscape bytes need a backslash form on output
// and end or break a string on input, and kHigh bytes must start a valid multi-byte UTF-8
// sequence.
enum : std::uint8_t { kPlain = 0, kEscape = 1, kHigh = 2 };

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    // Control bytes below 0x20, the quote and the backslash are the bytes JSON requires escaped;
    // 0x7F counts as plain.
    if (c < 0x20 || c == '"' || c == '\\') {
      t[c] = kEscape;
    } else if (c >= 0x80) {
      t[c] = kHigh;
    } else {
      t[c] = kPlain;
    }
  }
  return t;
}
constexpr auto kClass = make_classes();

// Length of the valid UTF-8 sequence at p (strict: no overlongs, surrogates or values past
// U+10FFFF), or 0.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  // cont(i, lo, hi) checks that byte i lies before end and within [lo, hi]; the default range is
  // any continuation byte.
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return p + i < end && p[i] >= lo && p[i] <= hi;
  };
  unsigned char c = p[0];
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  // Narrowed second-byte ranges after E0, ED, F0 and F4 reject overlong forms, surrogates and
  // values past U+10FFFF. For example, ED A0 80 fails because after ED the second byte must be 80
  // to 9F. C0, C1, F5 and above, and stray continuation bytes, reach the final return 0.
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  // The length on entry is kept so that the invalid-UTF-8 path can remove everything this call has
  // already appended.
  const std::size_t start = out.size();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  out += '"';
  while (p < end) {
    const auto* run = p;
    while (p < end && kClass[*p] == kPlain) ++p;
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) break;
    if (kClass[*p] == kEscape) {
      append_escape(out, *p++);
      continue;
    }
    std::size_t n = utf8_sequence(p, end);
    if (n == 0) {
      // Invalid UTF-8: nlohmann's replacing serializer decides, for identical output.
      out.resize(start);
      // out is back at its length on entry, without the opening quote or runs already copied, so
      // nlohmann's output, quotes included, takes their place.
      out += json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
      return;
    }
    out.append(reinterpret_cast<const char*>(p), n);
    p += n;
  }
  out += '"';
}

namespace {

// Integers as nlohmann writes them, without building its serializer for each.
template <class Int>
void append_integer(std::string& out, Int v) {
  // 24 bytes hold any 64-bit value (20 digits unsigned, or a sign and 19 digits), so to_chars
  // cannot run out of room.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  out.append(digits, end);
}

// Each parse_* method expects p_ on its first character and leaves it just past what it consumed;
// a failure returns false without restoring p_. parse_json and parse_event_json build a fresh
// Parser for each call.
class Parser {
 public:
  Parser(std::string_view text, std::size_t max_values)
      : p_(reinterpret_cast<const unsigned char*>(text.data())),
        end_(p_ + text.size()),
        values_left_(max_values) {}

  Result<json> run() {
    json value;
    skip_ws();
    if (!parse_value(value, 0)) {
      // parse_value reports an exhausted budget as a plain false; too_many_ is what selects this
      // message.
      if (too_many_) return fail(fmt::format("JSON with more than {} values", max_values_));
      return fail("invalid JSON");
    }
    skip_ws();
    if (p_ != end_) return fail("invalid JSON: trailing characters");
    return value;
  }

  // The grammar and counting of parse_value on an array, with its first element read
  // straight into `name`.
  bool run_event(std::string& name, json& args) {
    skip_ws();
    // Both values are reserved up front, so, e.g., max_values 1 refuses every event, as parse_json
    // would when the first element exhausts the budget.
    if (p_ == end_ || *p_ != '[' || values_left_ < 2) return false;
    values_left_ -= 2;  // the array and its name
    ++p_;
    skip_ws();
    if (p_ == end_ || *p_ != '"' || !parse_string(name)) return false;
    args = json::array();
    auto& arr = args.get_ref<json::array_t&>();
    for (;;) {
      skip_ws();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        break;
      }
      if (*p_ != ',') return false;
      ++p_;
      skip_ws();
      json value;
      // Elements are parsed at depth 1, the depth parse_value gives a top-level array, so nesting
      // limits match parse_json.
      if (!parse_value(value, 1)) return false;
      arr.push_back(std::move(value));
    }
    skip_ws();
    return p_ == end_;
  }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
  std::size_t values_left_;
  // Copied from values_left_, which works only because that member is declared first.
  const std::size_t max_values_ = values_left_;
  bool too_many_ = false;

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size()) return false;
    if (std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  bool parse_value(json& out, int depth) {
    if (p_ == end_) return false;
    // Counted before the value is built, so a hostile text is refused before it is held.
    if (values_left_ == 0) {
      // Checked before any value is built, so a text that is too large fails without building
      // further values.
      too_many_ = true;
      return false;
    }
    --values_left_;
    // The first byte chooses the grammar; literal() checks the whole word, so "tru" fails after
    // out was already set.
    switch (*p_) {
      case '{': return parse_object(out, depth + 1);
      case '[': return parse_array(out, depth + 1);
      case '"': {
        std::string s;
        if (!parse_string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't': out = true; return literal("true");
      case 'f': out = false; return literal("false");
      case 'n': out = nullptr; return literal("null");
      default: return parse_number(out);
    }
  }

  bool parse_number(json& out) {
    const auto* start = p_;
    while (p_ < end_ && ((*p_ >= '0' && *p_ <= '9') || *p_ == '-' || *p_ == '+' || *p_ == '.' || *p_ == 'e' ||
                         *p_ == 'E')) {
      ++p_;
    }
    if (p_ == start) return false;
    // The common case, a plain integer of at most 18 digits, fits either integer type: read
    // here, as nlohmann would type it (unsigned unless negative).
    std::string_view digits(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
    const bool negative = digits.front() == '-';
    if (negative) digits.remove_prefix(1);
    // At most 18 digits stay below 10^18, inside both int64 and uint64, so neither from_chars nor
    // the negation can overflow. A leading zero is allowed only for "0" itself. For example, "-42"
    // gives int64 -42 and "42" gives uint64 42.
    if (!digits.empty() && digits.size() <= 18 && (digits.front() != '0' || digits.size() == 1) &&
        digits.find_first_not_of("0123456789") == std::string_view::npos) {
      std::uint64_t magnitude = 0;
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
      if (negative) {
        out = -static_cast<std::int64_t>(magnitude);
      } else {
        out = magnitude;
      }
      return true;
    }
    // Anything else: nlohmann's own grammar and integer/float choice apply.
    out = json::parse(
        std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start)), nullptr,
        false);
    // For example, 1.5e3 comes back as a float and a 19-digit integer as an integer, while 01 or
    // 1-2 come back discarded, failing the parse.
    return !out.is_discarded() && out.is_number();
  }

  bool parse_object(json& out, int depth) {
    // Depth is checked on entry, so 512 nested containers parse and a 513th is refused.
    if (depth > kMaxDepth) return false;
    ++p_;
    out = json::object();
    auto& obj = out.get_ref<json::object_t&>();
    skip_ws();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      skip_ws();
      // Keys must be strings; this also refuses a '}' right after a comma.
      if (p_ == end_ || *p_ != '"') return false;
      std::string key;
      if (!parse_string(key)) return false;
      skip_ws();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_ws();
      json value;
      if (!parse_value(value, depth)) return false;
      // A repeated key keeps its last value.
      obj[std::move(key)] = std::move(value);
      skip_ws();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      return false;
    }
  }

  bool parse_array(json& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;
    out = json::array();
    auto& arr = out.get_ref<json::array_t&>();
    skip_ws();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      skip_ws();
      json value;
      if (!parse_value(value, depth)) return false;
      arr.push_back(std::move(value));
      skip_ws();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      return false;
    }
  }

  bool hex4(std::uint32_t& v) {
    // Needs four bytes left and consumes them as it goes, so after a bad digit p_ is left partway
    // through.
    if (end_ - p_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      unsigned char c = *p_++;
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= c - '0';
      } else if (c >= 'a' && c <= 'f') {
        v |= c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        v |= c - 'A' + 10;
      } else {
        return false;
      }
    }
    return true;
  }

  bool parse_string(std::string& out) {
    ++p_;  // the opening quote
    for (;;) {
      const auto* run = p_;
      while (p_ < end_ && kClass[*p_] == kPlain) ++p_;
      out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return false;
      unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (++p_ == end_) return false;
        switch (*p_++) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            std::uint32_t cp;
            if (!hex4(cp)) return false;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              std::uint32_t low;
              if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
              p_ += 2;
              if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
              return false;
            }
            hx::append_utf8(out, static_cast<char32_t>(cp));
            break;
          }
          default: return false;
        }
        continue;
      }
      if (kClass[c] == kEscape) return false;  // a raw control character
      std::size_t n = utf8_sequence(p_, end_);
      if (n == 0) return false;
      out.append(reinterpret_cast<const char*>(p_), n);
      p_ += n;
    }
  }
};

}  // namespace

void append_json(std::string& out, const json& value) {
  // Containers recurse, while strings and integers take the writers above; every other type, such
  // as a float, falls to nlohmann's dump with replacement.
  switch (value.type()) {
    case json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, it.key());
        out += ':';
        append_json(out, it.value());
      }
      out += '}';
      return;
    }
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& v : value) {
        if (!first) out += ',';
        first = false;
        append_json(out, v);
      }
      out += ']';
      return;
    }
    case json::value_t::string: append_json_string(out, value.get_ref<const std::string&>()); return;
    case json::value_t::number_integer:
      append_integer(out, value.get_ref<const json::number_integer_t&>());
      return;
    case json::value_t::number_unsigned:
      append_integer(out, value.get_ref<const json::number_unsigned_t&>());
      return;
    case json::value_t::boolean: out += value.get_ref<const json::boolean_t&>() ? "true" : "false"; return;
    case json::value_t::null: out += "null"; return;
    default: out += value.dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

Result<json> parse_json(std::string_view text, std::size_t max_values) {
  return Parser(text, max_values).run();
}

bool parse_event_json(std::string_view text, std::string& name, json& args, std::size_t max_values) {
  return Parser(text, max_values).run_event(name, args);
}

}  // namespace hx::sio
