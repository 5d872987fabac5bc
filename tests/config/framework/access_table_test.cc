// The application's capabilities through the framework's access check: window x page x
// command key -> admitted, or refused with the exact text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/origins.h"
#include "config/permissions.h"
#include "framework/access.h"
#include "halvanth/build_settings.h"

namespace {

const std::string kDomain = hx::settings::kServiceDomain;
const std::string kLocal = std::string(hx::origins::kAssetOrigin) + "/index.html";

hx::fw::AccessTable table() {
  auto capabilities = hx::config::capabilities();
  EXPECT_TRUE(capabilities) << capabilities.error();
  return hx::fw::AccessTable(std::move(*capabilities));
}

struct Case {
  std::string window;
  std::string page;
  std::string key;
  bool admitted;
};

void check(const std::vector<Case>& cases) {
  const auto access = table();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window + " | " + c.page + " | " + c.key);
    const auto result = access.check(c.key, c.window, c.page);
    EXPECT_EQ(result.has_value(), c.admitted);
    if (!c.admitted && !result) {
      EXPECT_EQ(result.error(), "Command " + c.key + " not allowed by ACL");
    }
  }
}

TEST(AccessTable, MainWindowOnItsOwnAndTheServicePages) {
  std::vector<Case> cases;
  for (const std::string& page : std::vector<std::string>{kLocal, "https://" + kDomain + "/", "https://app." + kDomain + "/chat?x=1#frag",
        "https://a.b.c." + kDomain + "/deep/path", "https://" + kDomain + ":443/x",
        "HTTPS://APP." + kDomain + "/upper"}) {
    for (const auto& command : hx::config::app_commands()) {
      cases.push_back({"main", page, command, !command.starts_with("updater_")});
    }
    cases.push_back({"main", page, "plugin:event|listen", true});
    cases.push_back({"main", page, "plugin:app|version", true});
    cases.push_back({"main", page, "plugin:resources|close", true});
    cases.push_back({"main", page, "plugin:app|exit", false});
    cases.push_back({"main", page, "plugin:app|set_app_theme", false});
  }
  check(cases);
}

TEST(AccessTable, LookalikePagesInTheMainWindowAreRefused) {
  std::vector<Case> cases;
  for (const std::string& page : std::vector<std::string>{"http://" + kDomain + "/", "http://app." + kDomain + "/chat",
        "https://evil-" + kDomain + "/", "https://" + kDomain + ".evil/",
        "https://evil" + kDomain + "/", "https://user@" + kDomain + "/",
        "https://user:pw@app." + kDomain + "/", "https://app." + kDomain + "@evil.test/",
        "https://" + kDomain + ":8443/", "https://app." + kDomain + ":80/",
        "https://app." + kDomain + "./", "https://" + kDomain + "./", "wss://app." + kDomain + "/",
        "about:blank", "file:///index.html", "hxapp://evil/index.html",
        "hxapp://localhost:1/index.html", "halvanth://localhost/index.html", ""}) {
    cases.push_back({"main", page, "runner_status", false});
    cases.push_back({"main", page, "cmd_read_dropped_file", false});
    cases.push_back({"main", page, "plugin:event|listen", false});
  }
  check(cases);
}

TEST(AccessTable, UpdaterWindowOnlyOnItsLocalPage) {
  check({
      {"updater", kLocal, "updater_begin", true},
      {"updater", kLocal, "updater_dismiss", true},
      {"updater", kLocal, "updater_relaunch", true},
      {"updater", kLocal, "plugin:event|listen", true},
      {"updater", kLocal, "plugin:path|resolve_directory", true},
      {"updater", kLocal, "runner_status", false},
      {"updater", kLocal, "cmd_read_dropped_file", false},
      {"updater", "https://app." + kDomain + "/", "updater_begin", false},
      {"updater", "https://app." + kDomain + "/", "plugin:event|listen", false},
      {"main", kLocal, "updater_begin", false},
  });
}

TEST(AccessTable, OtherWindowsAndUnknownKeysAreRefused) {
  std::vector<Case> cases;
  for (const std::string& window : std::vector<std::string>{"mcp-oauth", "Main", "main ", "", "updater2"}) {
    for (const std::string& page : std::vector<std::string>{kLocal, "https://app." + kDomain + "/"}) {
      cases.push_back({window, page, "runner_status", false});
      cases.push_back({window, page, "updater_begin", false});
      cases.push_back({window, page, "plugin:event|listen", false});
    }
  }
  for (const std::string& key : std::vector<std::string>{"Runner_status", "runner_status ", "runner_statu", "plugin:event|Listen",
                                "plugin:fs|read_file", ""}) {
    cases.push_back({"main", kLocal, key, false});
  }
  check(cases);
}

}  // namespace
