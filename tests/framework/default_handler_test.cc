#include "framework/default_handler.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "framework/url_handler_fixture.h"

namespace {

// Launches `uri` and runs the default main context until the desktop has answered.
hx::Result<void> launch(const std::string& uri) {
  std::optional<hx::Result<void>> answer;
  hx::fw::launch_default_handler(uri, [&answer](hx::Result<void> result) { answer = std::move(result); });
  while (!answer) g_main_context_iteration(nullptr, TRUE);
  return *answer;
}

TEST(DefaultHandler, OpensWithTheSchemesHandlerOrReportsTheDesktopsReason) {
  hx::test::UrlHandlerDirs dirs({"https", "mailto"});
  dirs.apply();
  struct Case {
    std::string uri;
    bool handled;
  };
  const std::vector<Case> cases{
      {"https://example.test/sign-in?state=a%20b&x=1", true},
      {"mailto:help@example.test", true},
      {"http://example.test/", false},  // no handler for plain http here
      {"hx-unhandled://anything", false},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    const auto result = launch(c.uri);
    EXPECT_EQ(result.has_value(), c.handled) << c.uri;
    if (c.handled) expected.push_back(c.uri);
    if (!c.handled && !result) {
      EXPECT_FALSE(result.error().empty()) << c.uri;
    }
  }
  // Each handler is a process of its own: they may finish in any order.
  auto received = dirs.wait_for(expected.size());
  std::ranges::sort(received);
  std::ranges::sort(expected);
  EXPECT_EQ(received, expected);
}

}  // namespace
