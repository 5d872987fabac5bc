// The opener's URL scope as the build grants it: mail, telephone and web links only.
#include "framework/modules/url_scope.h"

#include <gtest/gtest.h>

namespace hx::fw::detail {
namespace {

TEST(UrlScope, OnlyMailTelephoneAndWebLinks) {
  Scope scope;
  scope.allow = {R"({"url":"mailto:*"})", R"({"url":"tel:*"})", R"({"url":"http://*"})",
                 R"({"url":"https://*"})"};
  struct Case {
    std::string url;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {"mailto:someone@example.test", true},
      {"tel:+441234567", true},
      {"http://example.test/", true},
      {"https://example.test/a?b#c", true},
      {"https://", true},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"file:///root/Downloads/run.sh", false},
      {"data:text/html,<p>x</p>", false},
      {"halvanth://deep", false},
      {"ftp://example.test/", false},
      {"smb://host/share", false},
      {"/usr/bin/xterm", false},
      {"xhttps://example.test/", false},
      {" https://example.test/", false},
      {"https://example.test/\nfile:///etc", false},
      {"mailto", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto result = check_url_scope(scope, c.url);
    EXPECT_EQ(result.has_value(), c.admitted) << c.url;
    // Only a refusal carries an error, and its text is the full url after "forbidden url: ".
    if (!c.admitted && !result) {
      EXPECT_EQ(result.error(), "forbidden url: " + c.url);
    }
  }
}

TEST(UrlScope, DenyEntriesWinAndAnEmptyScopeAdmitsNothing) {
  Scope scope;
  // An entry that is not JSON, or has no "url" field, is skipped without failing the check, and a
  // deny match overrides a matching allow entry.
  scope.allow = {R"({"url":"https://*"})", "not json", R"({"path":"x"})"};
  scope.deny = {R"({"url":"https://blocked.test/*"})"};
  EXPECT_TRUE(check_url_scope(scope, "https://fine.test/"));
  EXPECT_FALSE(check_url_scope(scope, "https://blocked.test/x"));
  // A default Scope has no allow entries, so it admits nothing.
  EXPECT_FALSE(check_url_scope(Scope{}, "https://fine.test/"));
}

TEST(UrlScope, GlobStars) {
  EXPECT_TRUE(glob_match("a*b*c", "aXXbYYc"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_FALSE(glob_match("a*b", "aXXc"));
  // Consecutive stars may each match nothing, so "a**" matches "a"; without a star the pattern
  // must match the whole text.
  EXPECT_TRUE(glob_match("a**", "a"));
  EXPECT_FALSE(glob_match("abc", "abcd"));
}

}  // namespace
}  // namespace hx::fw::detail
