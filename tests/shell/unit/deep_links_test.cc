/*
 * Table tests for the URL helpers used by deep links and the OAuth window. normalise_absolute_url
 * lowercases only the scheme, keeps everything else byte for byte, and refuses relative URLs and
 * characters outside the URL grammar. deep_link_urls accepts a payload only if it is a JSON array
 * whose every element is a string that normalises. deep_link_log_line drops query and fragment
 * before logging. is_oauth_callback is a plain substring test.
 */
#include "shell/deep_links.h"

#include <gtest/gtest.h>

#include "shell/oauth_window.h"
#include "shell/web_url.h"

namespace {

struct UrlCase {
  std::string text;
  // Success and refusal share one column. "!" followed by the error text stands for a refusal, as
  // in "!relative URL without a base".
  std::string expected;  // the normalised text, or "!" + the refusal
};

TEST(NormaliseAbsoluteUrl, Table) {
  // Cases with a NUL byte build the string with an explicit length, 4 and 21, because a literal
  // alone would end at the NUL.
  const std::vector<UrlCase> cases = {
      {"HALVANTH://x/y?code=secret", "halvanth://x/y?code=secret"},
      {"Halvanth://Host/Path#Frag", "halvanth://Host/Path#Frag"},
      // Percent escapes reach the page as sent, in their case.
      {"halvanth://x/a%2Fb?q=%e2%82%ac", "halvanth://x/a%2Fb?q=%e2%82%ac"},
      {"https://h.example/p", "https://h.example/p"},
      {"mailto:someone@h.example", "mailto:someone@h.example"},
      {"no-scheme", "!relative URL without a base"},
      {"/x/y", "!relative URL without a base"},
      {"", "!relative URL without a base"},
      // A space is outside the URL grammar, and so is a raw non-ASCII character: neither is
      // percent-encoded on the sender's behalf.
      {"halvanth://x/a b", "!invalid URL (leftover)"},
      {"halvanth://x/caf\xc3\xa9", "!invalid URL (leftover)"},
      {"https://h.example/\xe2\x82\xac?q=1", "!invalid URL (leftover)"},
      // Right after the scheme too, and so is a NUL byte (a page's URL can hold one).
      {"xx: ", "!invalid URL (leftover)"},
      {std::string("xx:\0", 4), "!invalid URL (leftover)"},
      {std::string("https://h.example/a\0b", 21), "!invalid URL (leftover)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = hx::shell::normalise_absolute_url(c.text);
    // got holds either a value or an error(). A refusal is turned into the "!" form so it compares
    // against the same expected text.
    EXPECT_EQ(got ? *got : "!" + got.error(), c.expected);
  }
}

TEST(DeepLinkUrls, DropsTheWholePayloadOnOneBadElement) {
  using nlohmann::json;
  struct Case {
    json payload;
    // nullopt means the whole payload must be refused.
    std::optional<std::vector<std::string>> expected;
  };
  // An empty array is accepted and gives an empty list. A bare string, an object, or an array
  // holding a relative URL, a number or null is refused whole, even when earlier elements were
  // good.
  const std::vector<Case> cases = {
      {json::array({"HALVANTH://x/y?code=secret"}), std::vector<std::string>{"halvanth://x/y?code=secret"}},
      {json::array({"halvanth://a", "halvanth://b"}),
       std::vector<std::string>{"halvanth://a", "halvanth://b"}},
      {json::array(), std::vector<std::string>{}},
      {json::array({"halvanth://a", "relative/path"}), std::nullopt},
      {json::array({"halvanth://a", 5}), std::nullopt},
      {json::array({nullptr}), std::nullopt},
      {json("halvanth://a"), std::nullopt},
      {json::object({{"url", "halvanth://a"}}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    const auto got = hx::shell::deep_link_urls(c.payload);
    if (c.expected) {
      // The refusal reason is streamed so a failure shows why the payload was refused.
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *c.expected);
    } else {
      EXPECT_FALSE(got.has_value());
    }
  }
}

TEST(DeepLinkLogLine, ShowsNoQueryOrFragment) {
  using V = std::vector<std::string>;
  // Everything from the first "?" or "#" is cut, as the "#frag?x" case shows. Quotes and
  // backslashes are escaped as in a JSON string.
  const std::vector<std::pair<V, std::string>> cases = {
      {{"halvanth://auth/callback?code=secret&state=s"}, R"(["halvanth://auth/callback"])"},
      {{"halvanth://a#frag?x", "halvanth://b"}, R"(["halvanth://a", "halvanth://b"])"},
      {{}, "[]"},
      {{R"(halvanth://x/"q"\y)"}, R"(["halvanth://x/\"q\"\\y"])"},
  };
  for (const auto& [urls, list] : cases) {
    EXPECT_EQ(hx::shell::deep_link_log_line(urls), "halvanth-desktop: deep-link received: " + list);
  }
}

TEST(OAuthCallback, PlainCaseSensitiveSubstring) {
  // The substring may appear anywhere, including a query parameter or a fragment. Percent-encoded,
  // upper-case or truncated forms do not match.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://svc.example/mcp-oauth-callback?code=1&state=2", true},
      {"https://idp.example/authorize?redirect_uri=https://svc.example/mcp-oauth-callback", true},
      {"https://svc.example/x#/mcp-oauth-callback", true},
      {"https://idp.example/authorize?redirect_uri=https%3A%2F%2Fsvc.example%2Fmcp-oauth-callback", false},
      {"https://svc.example/MCP-OAUTH-CALLBACK?code=1", false},
      {"https://svc.example/mcp-oauth-callbac", false},
  };
  for (const auto& [url, expected] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(hx::shell::is_oauth_callback(url), expected);
  }
}

}  // namespace
