#include "framework/access.h"

#include <gtest/gtest.h>

namespace hx::fw {
namespace {

constexpr const char* kDomain = "svc.test";

// Entries the way the build resolves them: a window label and the pages each fits, with a
// duplicated group, a denied key and a key granted only to the update window's own pages.
AccessTable table() {
  AccessControl control;
  control.service_domain = kDomain;
  const std::vector<AccessEntry> main = {
      {"main", PageScope::Local}, {"main", PageScope::ServiceDomain}, {"main", PageScope::ServiceSubHosts}};
  control.allowed["runner_status"] = main;
  control.allowed["plugin:event|listen"] = main;
  control.allowed["plugin:event|listen"].insert(control.allowed["plugin:event|listen"].end(), main.begin(),
                                                main.end());
  control.allowed["plugin:event|listen"].push_back({"updater", PageScope::Local});
  control.allowed["updater_begin"] = {{"updater", PageScope::Local}};
  control.allowed["only_domain"] = {{"main", PageScope::ServiceDomain}};
  control.allowed["only_sub_hosts"] = {{"main", PageScope::ServiceSubHosts}};
  control.allowed["denied_too"] = main;
  control.denied["denied_too"] = {{"main", PageScope::Local}};
  return AccessTable(control);
}

struct Case {
  const char* window;
  const char* url;
  const char* key;
  bool admitted;
};

// Shown in a failing case's report instead of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.window << " " << c.url << " " << c.key << (c.admitted ? " admitted" : " refused");
}

class AccessCase : public ::testing::TestWithParam<Case> {};

TEST_P(AccessCase, AdmitsOrRefusesWithTheAccessText) {
  const Case& c = GetParam();
  const auto result = table().check(c.key, c.window, c.url);
  EXPECT_EQ(result.has_value(), c.admitted) << c.window << " " << c.url << " " << c.key;
  if (!c.admitted) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), std::string("Command ") + c.key + " not allowed by ACL");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AccessCase,
    ::testing::Values(
        // The main window on its own pages and the service's https pages.
        Case{"main", "hxapp://localhost/index.html", "runner_status", true},
        Case{"main", "hxapp://localhost/chat/index.html?x=1#y", "plugin:event|listen", true},
        Case{"main", "https://svc.test/", "runner_status", true},
        Case{"main", "https://app.svc.test/chat?platform=linux", "runner_status", true},
        Case{"main", "https://a.b.c.svc.test/x", "runner_status", true},
        Case{"main", "https://APP.SVC.TEST/x", "runner_status", true},
        Case{"main", "https://app.svc.test:443/x", "runner_status", true},
        // Look-alikes and other contexts.
        Case{"main", "http://app.svc.test/", "runner_status", false},
        Case{"main", "https://evil-svc.test/", "runner_status", false},
        Case{"main", "https://evilsvc.test/", "runner_status", false},
        Case{"main", "https://svc.test.evil/", "runner_status", false},
        Case{"main", "https://app.svc.test./", "runner_status", false},
        Case{"main", "https://user@app.svc.test/", "runner_status", false},
        Case{"main", "https://user:pw@svc.test/", "runner_status", false},
        Case{"main", "https://app.svc.test:8443/", "runner_status", false},
        Case{"main", "https://app.svc.test:/", "runner_status", false},
        // Hosts that are no host names: a browser reads another host from the same text.
        Case{"main", "https://evil.example\\.svc.test/", "runner_status", false},
        Case{"main", "https://evil.example%2F.svc.test/", "runner_status", false},
        Case{"main", "https://evil example.svc.test/", "runner_status", false},
        Case{"main", "https://a..svc.test/", "runner_status", false},
        Case{"main", "https://..svc.test/", "runner_status", false},
        Case{"main", "hxapp://localhost:1/index.html", "runner_status", false},
        Case{"main", "hxapp://other/index.html", "runner_status", false},
        Case{"main", "hxapp://x@localhost/index.html", "runner_status", false},
        Case{"main", "http://127.0.0.1:8080/", "runner_status", false},
        Case{"main", "", "runner_status", false}, Case{"main", "about:blank", "runner_status", false},
        // Commands are matched exactly; unknown and other windows' commands are refused.
        Case{"main", "hxapp://localhost/index.html", "updater_begin", false},
        Case{"main", "hxapp://localhost/index.html", "Runner_status", false},
        Case{"main", "hxapp://localhost/index.html", "runner_status ", false},
        Case{"main", "hxapp://localhost/index.html", "plugin:event|emit", false},
        // The update window: local only, its own commands only.
        Case{"updater", "hxapp://localhost/updater.html?current=1", "updater_begin", true},
        Case{"updater", "hxapp://localhost/updater.html", "plugin:event|listen", true},
        Case{"updater", "hxapp://localhost/updater.html", "runner_status", false},
        Case{"updater", "https://app.svc.test/", "updater_begin", false},
        // A window no capability names.
        Case{"mcp-oauth", "hxapp://localhost/index.html", "runner_status", false},
        Case{"mcp-oauth", "https://app.svc.test/", "plugin:event|listen", false},
        // The domain itself and its sub-hosts are separate contexts.
        Case{"main", "https://svc.test/a", "only_domain", true},
        Case{"main", "https://SVC.test:443/a", "only_domain", true},
        Case{"main", "https://app.svc.test/a", "only_domain", false},
        Case{"main", "hxapp://localhost/index.html", "only_domain", false},
        Case{"main", "https://app.svc.test/a", "only_sub_hosts", true},
        Case{"main", "https://svc.test/a", "only_sub_hosts", false},
        // A fitting denied entry wins over the allowed ones; elsewhere they still admit.
        Case{"main", "hxapp://localhost/index.html", "denied_too", false},
        Case{"main", "https://app.svc.test/", "denied_too", true},
        Case{"Main", "hxapp://localhost/index.html", "runner_status", false}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(Access, EmptyTableRefusesEverything) {
  AccessTable empty;
  EXPECT_FALSE(empty.admits("runner_status", "main", "hxapp://localhost/index.html"));
  EXPECT_TRUE(empty.global_scope("fs").allow.empty());
}

TEST(Access, PluginKeysJoinModuleAndCommand) {
  EXPECT_EQ(plugin_key("event", "listen"), "plugin:event|listen");
  EXPECT_EQ(access_refusal("plugin:app|exit"), "Command plugin:app|exit not allowed by ACL");
}

}  // namespace
}  // namespace hx::fw
