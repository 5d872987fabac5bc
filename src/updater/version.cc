/*
 * Parses and orders semantic-version strings. parse_version strips a leading v, checks and then
 * drops any build metadata, splits off the pre-release, and requires exactly three numeric core
 * parts without leading zeros. operator<=> compares the core numbers first, then compares the
 * pre-release lists one identifier at a time.
 */
#include "updater/version.h"

#include <algorithm>
#include <charconv>

namespace hx::updater {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> number(std::string_view s) {
  // Leading zeros are refused, so "01" fails while "0" passes; from_chars refuses values beyond 64
  // bits.
  if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Always returns at least one part and keeps empty ones: "1..2" gives "1", "" and "2".
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

bool identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    // For "10" against "9", length 2 beats length 1.
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: longer is larger
    return a <=> b;
  }
  // Numeric identifiers sort before alphanumeric ones: "1" < "alpha".
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

}  // namespace

std::strong_ordering Version::operator<=>(const Version& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  if (pre.empty() || other.pre.empty()) {
    if (pre.empty() == other.pre.empty()) return std::strong_ordering::equal;
    // For example, 1.0.0-rc.1 < 1.0.0.
    return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const auto n = std::min(pre.size(), other.pre.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(pre[i], other.pre[i]); c != 0) return c;
  }
  // When one list is a prefix of the other, the longer one is larger: 1.0.0-alpha < 1.0.0-alpha.1.
  return pre.size() <=> other.pre.size();
}

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  // Each metadata part must be a non-empty identifier, and then the metadata is discarded.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split(text.substr(plus + 1), '.')) {
      if (!identifier(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  std::string_view pre;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  Version v;
  const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (!pre.empty()) {
    for (auto part : split(pre, '.')) {
      // Numeric pre-release parts may not have leading zeros, which keeps the length rule in
      // compare_identifier valid.
      if (!identifier(part) || (all_digits(part) && !number(part))) return std::nullopt;
      v.pre.emplace_back(part);
    }
  }
  return v;
}

}  // namespace hx::updater
