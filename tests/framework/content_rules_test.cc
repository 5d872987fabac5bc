// The rule lists a window's web view compiles: literal filters, and rules that stop only the
// main frame's documents.
#include "framework/content_rules.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace hx::fw {
namespace {

// Each regex metacharacter gets a backslash so the filter matches the text literally. For example,
// "a.b" becomes "a\.b", a backslash is doubled, and empty text stays empty.
TEST(ContentRules, LiteralFiltersEscapeEverySpecialCharacter) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/mcp-oauth-callback", "/mcp-oauth-callback"},
      {"a.b*c+d?e", "a\\.b\\*c\\+d\\?e"},
      {"^(x)|[y]{2}$", "\\^\\(x\\)\\|\\[y\\]\\{2\\}\\$"},
      {"back\\slash", "back\\\\slash"},
      {"", ""},
  };
  for (const auto& [text, filter] : cases) EXPECT_EQ(literal_url_filter(text), filter) << text;
}

TEST(ContentRules, BlockRulesStopOnlyMainFrameDocumentsCaseSensitively) {
  // No paths give an empty string, not an empty JSON array.
  EXPECT_EQ(main_frame_block_rules({}), "");
  // Paths go into url-filter as given, with no further escaping. The second path is the
  // already-escaped filter a\.b.
  const auto rules = nlohmann::json::parse(main_frame_block_rules({"/one", "a\\.b"}));
  ASSERT_EQ(rules.size(), 2U);
  for (std::size_t i = 0; i < rules.size(); ++i) {
    // In the JSON text the backslash must be doubled, so the C++ literal "a\\\\.b" is JSON a\\.b,
    // which parses to a\.b.
    EXPECT_EQ(rules[i], nlohmann::json::parse(R"({"trigger": {"url-filter": ")" +
                                              std::string(i == 0 ? "/one" : "a\\\\.b") + R"(",
        "url-filter-is-case-sensitive": true, "resource-type": ["document"],
        "load-context": ["top-frame"]}, "action": {"type": "block"}})"));
  }
}

}  // namespace
}  // namespace hx::fw
