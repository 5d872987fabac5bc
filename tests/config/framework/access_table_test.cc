// The resolved access table through the framework's access check: window label x page x
// command key -> admitted, or refused with "Command {key} not allowed by ACL".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/access_data.h"
#include "framework/access.h"
#include "halvanth/build_settings.h"
#include "platform/origins.h"

namespace {

// kLocal and kUpdaterPage are asset-origin pages. kBare, kSub and kDeepSub are https pages on the
// service domain and on subdomains of any depth. kPlain and kPlainSub are the same hosts over
// http. kOther only contains the domain inside a different host name.
const std::string kDomain = hx::settings::kServiceDomain;
const std::string kLocal = std::string(hx::platform::kAssetOrigin) + "/index.html";
const std::string kUpdaterPage = std::string(hx::platform::kAssetOrigin) + "/updater.html?current=1";
const std::string kBare = "https://" + kDomain + "/chat?x=1#f";
const std::string kSub = "https://app." + kDomain + "/settings";
const std::string kDeepSub = "https://a.b.c." + kDomain + "/deep/path?q";
const std::string kPlain = "http://" + kDomain + "/";
const std::string kPlainSub = "http://app." + kDomain + "/";
const std::string kOther = "https://evil-" + kDomain + ".test/";

struct Case {
  std::string window;
  std::string page;
  std::string key;
  bool admitted;
};

// One table is built from the compiled control data and each case is checked against it. A refused
// case must carry the exact message naming its key. A case wrongly admitted is reported only
// through the has_value mismatch.
void check(const std::vector<Case>& cases) {
  const hx::fw::AccessTable access(hx::config::access_control());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window + " | " + c.page + " | " + c.key);
    const auto result = access.check(c.key, c.window, c.page);
    EXPECT_EQ(result.has_value(), c.admitted);
    if (!c.admitted && !result) {
      EXPECT_EQ(result.error(), "Command " + c.key + " not allowed by ACL");
    }
  }
}

// Main trusts its local page and the https service pages. The foreign pages are the http variants,
// the look-alike host, about:blank and the empty page, and main is refused on all of them.
const std::vector<std::string> kMainPages = {kLocal, kBare, kSub, kDeepSub};
const std::vector<std::string> kForeignPages = {kPlain, kPlainSub, kOther, "about:blank", ""};
const std::vector<std::string> kAllPages = {kLocal, kUpdaterPage, kBare, kSub, kPlain, kOther};

// Keys the main window's pages may call from every page it trusts; the update window's own
// page only where `updater` says so.
struct Grant {
  std::string key;
  bool main;
  bool updater;
};

// For each key: whether main may call it from every trusted page, and whether the updater may call
// it from its own page.
const std::vector<Grant> kGrants = {
    {"runner_status", true, false},
    {"cmd_read_dropped_file", true, false},
    {"open_oauth_url", true, false},
    {"updater_begin", false, true},
    {"updater_dismiss", false, true},
    {"updater_relaunch", false, true},
    {"plugin:app|version", true, true},
    {"plugin:app|bundle_type", true, true},
    {"plugin:app|register_listener", true, true},
    {"plugin:event|listen", true, true},
    {"plugin:event|emit_to", true, true},
    {"plugin:path|resolve_directory", true, true},
    {"plugin:path|join", true, true},
    {"plugin:resources|close", true, true},
    {"plugin:menu|popup", true, true},
    {"plugin:menu|append", true, true},
    {"plugin:tray|set_visible", true, true},
    {"plugin:webview|webview_size", true, true},
    {"plugin:webview|internal_toggle_devtools", true, true},
    {"plugin:window|title", true, true},
    {"plugin:window|inner_size", true, true},
    {"plugin:window|is_maximized", true, true},
    {"plugin:window|theme", true, true},
    {"plugin:window|internal_toggle_maximize", true, true},
    {"plugin:image|new", true, true},
    {"plugin:image|from_path", true, true},
    {"plugin:fs|read_file", true, false},
    {"plugin:fs|read_dir", true, false},
    {"plugin:fs|write_text_file", true, false},
    {"plugin:fs|exists", true, false},
    {"plugin:fs|open", true, false},
    {"plugin:fs|write", true, false},
    {"plugin:fs|rename", true, false},
    {"plugin:fs|watch", true, false},
    {"plugin:dialog|message", true, false},
    {"plugin:dialog|open", true, false},
    {"plugin:dialog|save", true, false},
    {"plugin:opener|open_url", true, false},
    {"plugin:opener|open_path", true, false},
    {"plugin:opener|reveal_item_in_dir", true, false},
    {"plugin:process|exit", true, false},
    {"plugin:process|restart", true, false},
    {"plugin:shell|open", true, false},
    {"plugin:deep-link|get_current", true, false},
    {"plugin:notification|notify", true, false},
    {"plugin:notification|show", true, false},
    {"plugin:notification|permission_state", true, false},
    {"plugin:os|platform", true, false},
    {"plugin:os|arch", true, false},
    {"plugin:os|locale", true, false},
    {"plugin:updater|check", true, false},
    {"plugin:updater|download_and_install", true, false},
};

// Keys no window may call, from any page.
const std::vector<std::string> kRefusedEverywhere = {
    // the web-view commands outside its default set
    "plugin:webview|clear_all_browsing_data", "plugin:webview|create_webview",
    "plugin:webview|create_webview_window", "plugin:webview|print", "plugin:webview|reparent",
    "plugin:webview|set_webview_auto_resize", "plugin:webview|set_webview_background_color",
    "plugin:webview|set_webview_focus", "plugin:webview|set_webview_position",
    "plugin:webview|set_webview_size", "plugin:webview|set_webview_zoom", "plugin:webview|webview_close",
    "plugin:webview|webview_hide", "plugin:webview|webview_show",
    // window mutators
    "plugin:window|set_title", "plugin:window|set_size", "plugin:window|show", "plugin:window|hide",
    "plugin:window|close", "plugin:window|create", "plugin:window|destroy", "plugin:window|toggle_maximize",
    "plugin:window|maximize", "plugin:window|unmaximize", "plugin:window|start_dragging",
    "plugin:window|set_position", "plugin:window|set_focus",
    // the rest
    "plugin:os|hostname", "plugin:shell|execute", "plugin:shell|spawn", "plugin:shell|kill",
    "plugin:shell|stdin_write", "plugin:log|log", "plugin:deep-link|register", "plugin:deep-link|unregister",
    "plugin:deep-link|is_registered", "plugin:fs|size", "plugin:fs|start_accessing_security_scoped_resource",
    "plugin:fs|stop_accessing_security_scoped_resource", "plugin:app|exit", "plugin:app|app_hide",
    "plugin:app|set_app_theme", "plugin:notification|nope", "runner_statuss", "Runner_status",
    "plugin:fs|read_file ", "plugin:event", "plugin:|listen", ""};

// Each grant produces 43 cases: main on 4 trusted pages (grant.main), main on 5 foreign pages
// (false), the updater on its page (grant.updater), the updater on 3 service pages (false), and 5
// other labels on 6 pages (false).
TEST(AccessTable, GrantedKeysByWindowAndPage) {
  std::vector<Case> cases;
  for (const auto& grant : kGrants) {
    for (const auto& page : kMainPages) cases.push_back({"main", page, grant.key, grant.main});
    for (const auto& page : kForeignPages) cases.push_back({"main", page, grant.key, false});
    cases.push_back({"updater", kUpdaterPage, grant.key, grant.updater});
    // The update window's grants are for its local page only.
    for (const auto& page : {kBare, kSub, kPlain}) cases.push_back({"updater", page, grant.key, false});
    // The sign-in window and unknown labels match no entry, whatever they show.
    for (const auto& window : {"mcp-oauth", "Main", "main ", "", "updater2"}) {
      for (const auto& page : kAllPages) cases.push_back({window, page, grant.key, false});
    }
  }
  check(cases);
}

// Each refused key is tried for three windows on six pages, giving 18 cases per key. The near
// misses at the end of the list (an extra letter, a capital, a trailing space, no command, no
// module, the empty key) show that keys match exactly.
TEST(AccessTable, KeysNoWindowMayCall) {
  std::vector<Case> cases;
  for (const auto& key : kRefusedEverywhere) {
    for (const auto& window : {"main", "updater", "mcp-oauth"}) {
      for (const auto& page : kAllPages) cases.push_back({window, page, key, false});
    }
  }
  check(cases);
}

// A bare command starting with "updater_" is admitted only for the updater on its own page. Every
// other bare command is admitted only for main on its trusted pages. mcp-oauth is refused every
// command.
TEST(AccessTable, EveryApplicationCommandGoesToItsWindowOnly) {
  std::vector<Case> cases;
  for (const auto& command : hx::config::app_commands()) {
    const bool updater = command.starts_with("updater_");
    for (const auto& page : kMainPages) cases.push_back({"main", page, command, !updater});
    cases.push_back({"updater", kUpdaterPage, command, updater});
    cases.push_back({"mcp-oauth", kLocal, command, false});
  }
  check(cases);
}

// fs and opener have 4 allow entries each, matching the global scope rows. shell has no rows and
// gets an empty allow list.
TEST(AccessTable, GlobalScopesReachTheModules) {
  const hx::fw::AccessTable access(hx::config::access_control());
  EXPECT_EQ(access.global_scope("fs").allow.size(), 4u);
  EXPECT_EQ(access.global_scope("opener").allow.size(), 4u);
  EXPECT_TRUE(access.global_scope("shell").allow.empty());
}

}  // namespace
