/*
 * Decides whether a URL may be handed on. check_url_scope rejects control characters, then needs a
 * match in the scope's allow list and none in its deny list. Each entry is JSON text, parsed again
 * on every check, and its "url" field is matched by glob_match.
 */
#include "framework/modules/url_scope.h"

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace hx::fw::detail {
namespace {

bool any_matches(const std::vector<std::string>& entries, std::string_view url) {
  for (const auto& text : entries) {
    // Parsing without exceptions means an unparsable entry or one without a text "url" is skipped,
    // never matched.
    const auto entry = nlohmann::json::parse(text, nullptr, false);
    if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string()) continue;
    if (glob_match(entry["url"].get_ref<const std::string&>(), url)) return true;
  }
  return false;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  // Greedy with backtracking to the last star: linear enough for URL patterns.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // After a mismatch the last star takes one more character: for "a*c" against "abc" the star
      // first takes nothing, "b" fails against "c", then mark moves on and "c" matches.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

hx::Result<void> check_url_scope(const Scope& scope, std::string_view url) {
  // Control characters never belong in a URL handed to another program.
  const bool clean = std::ranges::none_of(url, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
  if (clean && any_matches(scope.allow, url) && !any_matches(scope.deny, url)) return {};
  return hx::fail(fmt::format("forbidden url: {}", url));
}

}  // namespace hx::fw::detail
