#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

namespace hx {
namespace {

// Only well-formed UTF-8 passes, judged alike whether the fault sits in the first eight bytes
// or behind a long ASCII run (read eight bytes at a time).
TEST(Utf8, OnlyWellFormedTextIsValid) {
  const std::string nul("a\0b", 3);
  const struct {
    std::string text;
    bool utf8;
  } cases[] = {
      {"", true},
      {"plain ascii text", true},
      {nul, true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", true},  // é € 😀 U+10FFFF
      {"caf\xE9", false},                                                    // Latin-1
      {"\xC0\xAF", false},                                                   // overlong '/'
      {"\xE0\x80\xAF", false},                                               // overlong, three bytes
      {"\xF0\x80\x80\xAF", false},                                           // overlong, four bytes
      {"\xED\xA0\x80", false},                                               // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", false},                                           // past U+10FFFF
      {"\xF5\x80\x80\x80", false},                                           // no such lead byte
      {"\x80", false},                                                       // a stray continuation
      {"\xE2\x82", false},                                                   // cut short at the end
      {"\xE2\x28\xA1", false},                                               // a continuation that is not one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.utf8)
        << nlohmann::json(c.text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    const std::string behind = std::string(37, 'x') + c.text + std::string(11, 'y');
    EXPECT_EQ(is_valid_utf8(behind), c.utf8)
        << "behind ASCII: "
        << nlohmann::json(c.text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  }
}

// The Unicode White_Space characters go from both ends and nothing else does: not other
// invisible characters, not an invalid or cut-short sequence (nor the white space behind it).
TEST(Utf8, TrimTakesUnicodeWhiteSpaceFromBothEnds) {
  const std::string every_white =
      "\t\n\x0B\x0C\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8"
      "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
  const std::string nul("\0", 1);
  const struct {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"", ""},
      {every_white, ""},
      {every_white + "a b" + every_white, "a b"},
      {"\xC2\xA0 caf\xC3\xA9\t\xE3\x80\x80", "caf\xC3\xA9"},
      {" " + nul + " ", nul},
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero-width space
      {"\xEF\xBB\xBFx\xE1\xA0\x8E", "\xEF\xBB\xBFx\xE1\xA0\x8E"},  // byte order mark, U+180E
      {" \xC0\xA0 ", "\xC0\xA0"},                                  // an overlong space
      {" \xE3\x80 ", "\xE3\x80"},                                  // U+3000 cut short
      {"\xFF \x80", "\xFF \x80"},                                  // invalid at both ends
      {"\xE3\x80\x80\x80", "\x80"},                                // a stray byte after U+3000
      {"a\xE3\x80\x80\x80", "a\xE3\x80\x80\x80"},
      {"\x80\xE3\x80\x80", "\x80"},
      {"x\xF0\x9F\x98\x80 ", "x\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode_white_space(c.text), c.trimmed)
        << nlohmann::json(c.text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  }
}

}  // namespace
}  // namespace hx
