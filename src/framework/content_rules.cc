/*
 * Makes the JSON rule list WebKit compiles to block top-frame documents whose URLs match given
 * filters, and turns plain text into such a filter by escaping it. Rule lists are built as JSON
 * and emitted compact.
 */
#include "framework/content_rules.h"

#include <nlohmann/json.hpp>

namespace hx::fw {

std::string literal_url_filter(std::string_view text) {
  constexpr std::string_view kSpecial = "\\.*+?^$()[]{}|";
  std::string filter;
  for (const char c : text) {
    // Each special character gets a backslash before it: "a.b?c" becomes "a\.b\?c".
    if (kSpecial.find(c) != std::string_view::npos) filter += '\\';
    filter += c;
  }
  return filter;
}

std::string main_frame_block_rules(const std::vector<std::string>& url_filters) {
  // No filters gives an empty string, not "[]".
  if (url_filters.empty()) return {};
  auto rules = nlohmann::json::array();
  for (const auto& filter : url_filters) {
    rules.push_back({{"trigger",
                      {{"url-filter", filter},
                       {"url-filter-is-case-sensitive", true},
                       {"resource-type", {"document"}},
                       {"load-context", {"top-frame"}}}},
                     {"action", {{"type", "block"}}}});
  }
  return rules.dump();
}

}  // namespace hx::fw
