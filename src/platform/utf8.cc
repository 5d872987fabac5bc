#include "platform/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace hx {
namespace {

// The length of the well-formed sequence that starts at `p` (before `end`), or 0 when none does.
// The lead byte fixes the length and the range of the second byte (which rules out overlong
// forms, surrogates and values past U+10FFFF).
std::size_t sequence_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = *p;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return length;
}

// The code point of a well-formed sequence of `length` bytes.
char32_t code_point(const unsigned char* p, std::size_t length) {
  if (length == 1) return p[0];
  char32_t c = p[0] & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (p[i] & 0x3F);
  return c;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  while (p != end) {
    // ASCII eight bytes at a time: a large text is mostly that.
    if (end - p >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, sizeof word);
      if ((word & kHighBits) == 0) {
        p += 8;
        continue;
      }
    }
    const std::size_t length = sequence_length(p, end);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  const auto* const base = reinterpret_cast<const unsigned char*>(text.data());
  const auto* begin = base;
  const auto* end = base + text.size();
  while (begin != end) {
    const std::size_t length = sequence_length(begin, end);
    if (length == 0 || !is_unicode_white_space(code_point(begin, length))) break;
    begin += length;
  }
  // The last character starts at the last byte that continues none (at most three back); when
  // the sequence from there is not exactly the rest, the text ends in an invalid one.
  while (end != begin) {
    const auto* start = end - 1;
    while (start != begin && end - start < 4 && (*start & 0xC0) == 0x80) --start;
    const std::size_t length = sequence_length(start, end);
    if (length != static_cast<std::size_t>(end - start) ||
        !is_unicode_white_space(code_point(start, length))) {
      break;
    }
    end = start;
  }
  return text.substr(static_cast<std::size_t>(begin - base), static_cast<std::size_t>(end - begin));
}

}  // namespace hx
