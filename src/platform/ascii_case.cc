/*
 * Out-of-line ASCII case helpers, all built on the per-character constexpr ascii_lower.
 */
#include "platform/ascii_case.h"

#include <algorithm>

namespace hx {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // ranges::equal also compares lengths, so "ab" and "AB " differ.
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

}  // namespace hx
