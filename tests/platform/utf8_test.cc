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
      {"caf\xE9", false},                // Latin-1
      {"\xC0\xAF", false},              // overlong '/'
      {"\xE0\x80\xAF", false},          // overlong, three bytes
      {"\xF0\x80\x80\xAF", false},      // overlong, four bytes
      {"\xED\xA0\x80", false},          // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", false},      // past U+10FFFF
      {"\xF5\x80\x80\x80", false},      // no such lead byte
      {"\x80", false},                  // a stray continuation
      {"\xE2\x82", false},              // cut short at the end
      {"\xE2\x28\xA1", false},          // a continuation that is not one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.utf8) << nlohmann::json(c.text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    const std::string behind = std::string(37, 'x') + c.text + std::string(11, 'y');
    EXPECT_EQ(is_valid_utf8(behind), c.utf8) << "behind ASCII: " << nlohmann::json(c.text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  }
}

}  // namespace
}  // namespace hx
