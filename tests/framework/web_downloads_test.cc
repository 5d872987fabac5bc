// What a refused download's log line names of its URL: the origin only, never a path or a
// query that could hold something private.
#include "framework/web_downloads.h"

#include <gtest/gtest.h>

namespace hx::fw {
namespace {

TEST(WebDownloads, TheRefusalNamesTheOriginOnly) {
  struct Case {
    const char* url;
    const char* origin;
  };
  const Case cases[] = {
      {"https://files.example/report.pdf?token=secret", "https://files.example"},
      {"http://127.0.0.1:41234/file-new", "http://127.0.0.1:41234"},
      {"HTTP://Files.Example:8080/a#frag", "http://files.example:8080"},
      {"http://user:pw@host.example/x", "http://host.example"},
      {"http://[::1]:9000/x", "http://[::1]:9000"},
      {"blob:https://app.example/6f1c-2b", "https://app.example"},
      {"data:text/plain;base64,c2VjcmV0", "data:"},
      {"", "an unknown origin"},
      {"no scheme at all", "an unknown origin"},
  };
  for (const auto& c : cases) EXPECT_EQ(download_origin(c.url), c.origin) << c.url;
}

}  // namespace
}  // namespace hx::fw
