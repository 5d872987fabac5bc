/*
 * Checks the update window's settings. update_window_url puts both versions into the query as
 * written, with "+", "&", "=" and space percent-encoded and nothing trimmed. update_window fixes
 * the label, title, 460 by 452 size, disabled resize, minimise and maximise, and centring.
 */
#include <gtest/gtest.h>

#include "shell/update_window.h"

namespace hx::shell {
namespace {

TEST(UpdateWindow, VersionsReachThePageAsWritten) {
  struct Case {
    const char* current;
    const char* available;
    const char* url;
  };
  const Case cases[] = {
      {"0.3.53", "0.4.0", "updater.html?current=0.3.53&available=0.4.0"},
      {"0.3.53", "0.4.0+build.7", "updater.html?current=0.3.53&available=0.4.0%2Bbuild.7"},
      {"0.3.53", "1.0.0-rc.1&x=y", "updater.html?current=0.3.53&available=1.0.0-rc.1%26x%3Dy"},
      {"", "0.4.0 ", "updater.html?current=&available=0.4.0%20"},
  };
  for (const auto& c : cases) EXPECT_EQ(update_window_url(c.current, c.available), c.url);
  const auto w = update_window("0.3.53", "0.4.0");
  EXPECT_EQ(w.label, "updater");
  EXPECT_EQ(w.title, "Halvanth update");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(460.0, 452.0));
  EXPECT_FALSE(w.resizable || w.minimizable || w.maximizable);
  EXPECT_TRUE(w.center);
}

}  // namespace
}  // namespace hx::shell
