/*
 * Trims white space from both ends of UTF-8 text by decoding one code point at a time. It also
 * reads environment variables only when their value is valid UTF-8. The result of trimming is a
 * view into the caller's text, so it lives only as long as that text.
 */
#include "shell/unicode_text.h"

#include <cstdint>
#include <cstdlib>

#include "platform/utf8.h"

namespace hx::shell {
namespace {

bool is_white_space(std::uint32_t c) {
  // The code points of Unicode's White_Space property; anything else, such as U+200B, ends the
  // trim.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes the code point that starts at `at` in valid UTF-8; returns its length.
std::size_t decode(std::string_view text, std::size_t at, std::uint32_t& c) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) {
    c = lead;
    return 1;
  }
  // The lead byte alone gives the length. For example, C3 A9: 0xC3 keeps 0x03 under the mask 0x1F,
  // then (0x03 << 6) | 0x29 gives U+00E9.
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (byte(i) & 0x3F);
  return length;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::uint32_t c = 0;
  while (!text.empty()) {
    const std::size_t length = decode(text, 0, c);
    if (!is_white_space(c)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    decode(text, start, c);
    if (!is_white_space(c)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::optional<std::string> utf8_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !hx::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace hx::shell
