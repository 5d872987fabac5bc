// The resolved access table: generated at build time from config/acl/*.json, it must match a
// fresh resolution of those files and hold exactly the keys and entries the data grants.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <numeric>
#include <set>

#include "config/access_data.h"
#include "config/tools/acl_resolver.h"

namespace {

using hx::acl::Entry;
using nlohmann::json;

// Opens a file under the source tree's config/acl directory. A file that cannot be opened records
// a non-fatal failure naming it, and parsing still goes ahead on that stream.
json read_json(const std::string& name) {
  std::ifstream in(std::string(HALVANTH_SOURCE_DIR) + "/config/acl/" + name);
  EXPECT_TRUE(in) << name;
  return json::parse(in);
}

// Runs the resolver over the two source files. On an error the failure shows the resolver's
// message and an empty Resolved is returned, so the caller's comparisons fail visibly instead of
// reading an empty result.
hx::acl::Resolved resolved_from_source() {
  auto resolved = hx::acl::resolve(read_json("manifests.json"), read_json("capabilities.json"));
  EXPECT_TRUE(resolved) << resolved.error();
  return resolved ? *resolved : hx::acl::Resolved{};
}

// Turns the compiled page scope back into the context string the JSON data uses, so compiled rows
// compare equal to freshly resolved entries. "?" is only reached for a value outside the three
// cases, and it would match no entry.
const char* pages_name(hx::fw::PageScope pages) {
  switch (pages) {
    case hx::fw::PageScope::Local: return "local";
    case hx::fw::PageScope::ServiceDomain: return "service-domain";
    case hx::fw::PageScope::ServiceSubHosts: return "service-sub-hosts";
  }
  return "?";
}

// Rebuilds the allowed map from the flat compiled rows. Rows sharing a key are appended in table
// order, so each key's vector keeps row order, which EntryListsInGrantOrder relies on.
std::map<std::string, std::vector<Entry>> compiled_allowed() {
  std::map<std::string, std::vector<Entry>> out;
  for (const auto& row : hx::config::allowed_rows()) {
    out[std::string(row.key)].push_back({std::string(row.window), pages_name(row.pages)});
  }
  return out;
}

// One grant to the main window adds these three entries, one per page scope and in this order.
// kUpdater is the single entry for the update window's local page.
const std::vector<Entry> kMain = {
    {"main", "local"}, {"main", "service-domain"}, {"main", "service-sub-hosts"}};
const std::vector<Entry> kUpdater = {{"updater", "local"}};

// Repeats a group n times end to end. Grants append without merging, so a key granted to main
// twice lists each scope twice: times(kMain, 2) has 6 entries.
std::vector<Entry> times(std::vector<Entry> group, int n) {
  std::vector<Entry> out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), group.begin(), group.end());
  return out;
}

// Concatenation, so an expected list reads in grant order, with main's entries before the
// updater's.
std::vector<Entry> operator+(std::vector<Entry> a, const std::vector<Entry>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The compiled table must equal a fresh resolution key by key and in entry order. Neither the
// source data nor the compiled table may hold any deny entry.
TEST(AccessData, CompiledTableIsTheResolutionOfTheSourceData) {
  const auto source = resolved_from_source();
  EXPECT_EQ(compiled_allowed(), source.allowed);
  EXPECT_TRUE(hx::config::denied_rows().empty());
  EXPECT_TRUE(source.denied.empty());
}

TEST(AccessData, KeysAndEntriesPerModule) {
  const auto allowed = compiled_allowed();
  // 176 is the sum of the key counts in `expected` below: 22 + 8 + 4 + 8 + 1 + 22 + 12 + 4 + 28 +
  // 24 + 5 + 17 + 7 + 4 + 1 + 3 + 3 + 2 + 1.
  EXPECT_EQ(allowed.size(), 176u);
  std::map<std::string, std::pair<std::size_t, std::size_t>> per_module;  // keys, entries
  for (const auto& [key, entries] : allowed) {
    std::string module = "app-commands";
    // Bare keys count under "app-commands". For "plugin:fs|read_file" the module is the text
    // between the 7-character "plugin:" prefix and '|', which is "fs".
    if (key.starts_with("plugin:")) module = key.substr(7, key.find('|') - 7);
    per_module[module].first += 1;
    per_module[module].second += entries.size();
  }
  // Each pair is (keys, entries). The entry counts follow from the grants. app-commands has 60
  // entries: 19 main-only keys at 3 each, plus 3 updater keys at 1 each. window has 224 entries:
  // 28 keys at 8 each, since each key is granted to main twice (6) and to the updater twice (2).
  const std::map<std::string, std::pair<std::size_t, std::size_t>> expected = {
      {"app-commands", {22, 60}},
      {"app", {8, 64}},
      {"event", {4, 32}},
      {"path", {8, 32}},
      {"resources", {1, 4}},
      {"menu", {22, 88}},
      {"tray", {12, 48}},
      {"webview", {4, 32}},
      {"window", {28, 224}},
      {"fs", {24, 90}},
      {"image", {5, 20}},
      {"notification", {17, 60}},
      {"os", {7, 27}},
      {"updater", {4, 24}},
      {"deep-link", {1, 6}},
      {"dialog", {3, 12}},
      {"opener", {3, 15}},
      {"process", {2, 6}},
      {"shell", {1, 3}},
  };
  EXPECT_EQ(per_module, expected);
}

TEST(AccessData, EntryListsInGrantOrder) {
  const auto allowed = compiled_allowed();
  // Spot checks of single keys. For example, plugin:app|version is granted twice to each window,
  // giving 6 main entries followed by 2 updater entries. Keys not listed here are not constrained
  // by this test.
  const std::map<std::string, std::vector<Entry>> expected = {
      {"runner_status", kMain},
      {"updater_begin", kUpdater},
      {"plugin:app|version", times(kMain, 2) + times(kUpdater, 2)},
      {"plugin:event|listen", times(kMain, 2) + times(kUpdater, 2)},
      {"plugin:path|join", kMain + kUpdater},
      {"plugin:resources|close", kMain + kUpdater},
      {"plugin:menu|popup", kMain + kUpdater},
      {"plugin:tray|set_visible", kMain + kUpdater},
      {"plugin:webview|webview_size", times(kMain, 2) + times(kUpdater, 2)},
      {"plugin:window|internal_toggle_maximize", times(kMain, 2) + times(kUpdater, 2)},
      {"plugin:image|new", kMain + kUpdater},
      {"plugin:fs|read_file", kMain},
      {"plugin:fs|exists", times(kMain, 2)},
      {"plugin:fs|open", times(kMain, 3)},
      {"plugin:fs|write", times(kMain, 3)},
      {"plugin:fs|write_file", times(kMain, 2)},
      {"plugin:deep-link|get_current", times(kMain, 2)},
      {"plugin:dialog|message", kMain},
      {"plugin:dialog|open", times(kMain, 2)},
      {"plugin:opener|open_path", kMain},
      {"plugin:opener|open_url", times(kMain, 2)},
      {"plugin:shell|open", kMain},
      {"plugin:notification|notify", times(kMain, 2)},
      {"plugin:notification|show", kMain},
      {"plugin:os|platform", times(kMain, 2)},
      {"plugin:os|arch", kMain},
      {"plugin:updater|check", times(kMain, 2)},
  };
  for (const auto& [key, entries] : expected) {
    const auto it = allowed.find(key);
    // ASSERT ends the test at the first missing key, because the next line reads it->second.
    ASSERT_NE(it, allowed.end()) << key;
    EXPECT_EQ(it->second, entries) << key;
  }
}

// Keys outside every grant must be absent from the map altogether, not present with an empty list.
TEST(AccessData, KeysNoWindowIsGranted) {
  const auto allowed = compiled_allowed();
  for (const char* key :
       {"plugin:os|hostname", "plugin:log|log", "plugin:shell|execute", "plugin:shell|spawn",
        "plugin:shell|kill", "plugin:shell|stdin_write", "plugin:deep-link|register",
        "plugin:deep-link|unregister", "plugin:deep-link|is_registered", "plugin:fs|size",
        "plugin:fs|start_accessing_security_scoped_resource",
        "plugin:fs|stop_accessing_security_scoped_resource", "plugin:app|exit", "plugin:app|app_hide",
        "plugin:window|set_title", "plugin:window|toggle_maximize", "plugin:webview|print",
        "plugin:webview|webview_close", "plugin:webview|create_webview"}) {
    EXPECT_FALSE(allowed.contains(key)) << key;
  }
}

TEST(AccessData, GlobalScopesOfFsAndOpener) {
  std::map<std::string, std::vector<std::string>> allow;
  for (const auto& row : hx::config::global_scope_rows()) {
    // Every global scope row must be an allow. Rows are grouped by module in table order.
    EXPECT_FALSE(row.deny);
    allow[std::string(row.module)].emplace_back(row.json);
  }
  // Duplicates across grants are kept: fs holds its two paths twice each, while opener's four URLs
  // appear once each.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"fs",
       {R"({"path":"$DOWNLOAD"})", R"({"path":"$DOWNLOAD/**"})", R"({"path":"$DOWNLOAD"})",
        R"({"path":"$DOWNLOAD/**"})"}},
      {"opener",
       {R"({"url":"mailto:*"})", R"({"url":"tel:*"})", R"({"url":"http://*"})", R"({"url":"https://*"})"}}};
  EXPECT_EQ(allow, expected);
}

// There are 22 bare keys; the test checks the first and last in the order app_commands returns
// them.
TEST(AccessData, AppCommandsAreTheTwentyTwoBareKeys) {
  const auto commands = hx::config::app_commands();
  EXPECT_EQ(commands.size(), 22u);
  EXPECT_EQ(commands.front(), "cmd_local_relay");
  EXPECT_EQ(commands.back(), "updater_relaunch");
}

// The resolver itself on small data.
json manifests(json extra = json::object()) {
  // fs is the small test data. "__app-acl__" allows bare a and b. "core"'s default set names
  // core:m:default. core:m has commands x_one and y, and its default set is allow-x-one. "p" has
  // command c, a permission "scoped" that carries only a URL scope, and a set "both" holding
  // allow-c and scoped. `extra` is merged in with update, which adds or replaces whole top-level
  // modules.
  json m = {{"__app-acl__", {{"allow_commands", {"a", "b"}}}},
            {"core", {{"default", {"core:m:default"}}}},
            {"core:m", {{"commands", {"x_one", "y"}}, {"default", {"allow-x-one"}}}},
            {"p",
             {{"commands", {"c"}},
              {"permissions", {{"scoped", {{"scope", {{"allow", {{{"url", "u:*"}}}}}}}}}},
              {"sets", {{"both", {"allow-c", "scoped"}}}}}}};
  m.update(extra);
  return m;
}

// A single capability "cap", by default for window w on local pages only.
json capability(json permissions, json windows = {"w"}, json contexts = {"local"}) {
  return {{"capabilities",
           {{{"identifier", "cap"},
             {"windows", windows},
             {"contexts", contexts},
             {"permissions", permissions}}}}};
}

// core:default and core:m:default both reach allow-x-one, and p:both is named twice. So x_one and
// c each get the two entries twice (four in all), while a, named once, gets two. y and b are never
// allowed, so they are absent. The scoped permission adds its URL to p's global allow list once
// per grant, so it appears twice.
TEST(AclResolver, SetsExpandThroughManifestsAndGrantsAppend) {
  const auto resolved = hx::acl::resolve(
      manifests(), capability({"core:default", "core:m:default", "allow-a", "p:both", "p:both"}, {"w"},
                              {"local", "service-sub-hosts"}));
  ASSERT_TRUE(resolved) << resolved.error();
  const std::vector<Entry> two = {{"w", "local"}, {"w", "service-sub-hosts"}};
  EXPECT_EQ(resolved->allowed.at("plugin:m|x_one"), two + two);
  EXPECT_EQ(resolved->allowed.at("a"), two);
  EXPECT_EQ(resolved->allowed.at("plugin:p|c"), two + two);
  EXPECT_FALSE(resolved->allowed.contains("plugin:m|y"));
  EXPECT_FALSE(resolved->allowed.contains("b"));
  EXPECT_EQ(resolved->global_scopes.at("p").allow, (std::vector<json>{{{"url", "u:*"}}, {{"url", "u:*"}}}));
}

// core:m:deny-y is not declared in the manifest, yet it resolves. It puts w on local into y's
// denied list and leaves allowed empty.
TEST(AclResolver, DenyPermissionsFillTheDeniedTable) {
  const auto resolved = hx::acl::resolve(manifests(), capability({"core:m:deny-y"}));
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_TRUE(resolved->allowed.empty());
  EXPECT_EQ(resolved->denied.at("plugin:m|y"), (std::vector<Entry>{{"w", "local"}}));
}

// Each case must fail, and its error must contain `names`.
TEST(AclResolver, BadDataStopsTheBuildNamingTheCulprit) {
  struct Case {
    json manifests;
    json capabilities;
    std::string names;
  };
  // The cases are, in order: an unknown app permission, an unknown permission of a known module,
  // an unknown module, a window pattern, an unknown context, a cycle of default sets between q and
  // r, and a permission whose scope is an empty object.
  const std::vector<Case> cases = {
      {manifests(), capability({"allow-aa"}), "allow-aa"},
      {manifests(), capability({"core:m:allow-z"}), "core:m:allow-z"},
      {manifests(), capability({"nope:default"}), "nope:default"},
      {manifests(), capability({"allow-a"}, {"m*"}), "m*"},
      {manifests(), capability({"allow-a"}, {"w"}, {"remote"}), "remote"},
      {manifests({{"q", {{"sets", {{"default", {"r:default"}}}}}},
                  {"r", {{"sets", {{"default", {"q:default"}}}}}}}),
       capability({"q:default"}), "default"},
      {manifests({{"s", {{"permissions", {{"both", {{"allow", {"k"}}, {"scope", json::object()}}}}}}}}),
       capability({"s:both"}), "scope"},
  };
  for (const auto& c : cases) {
    const auto resolved = hx::acl::resolve(c.manifests, c.capabilities);
    // ASSERT stops at the first case that resolves, since error() is read on the next line.
    ASSERT_FALSE(resolved) << c.names;
    EXPECT_NE(resolved.error().find(c.names), std::string::npos) << resolved.error();
  }
}

// The app pseudo-module keeps bare command names, "core:event" drops its "core:" prefix, and any
// other module becomes plugin:{module}|{command}.
TEST(AclResolver, KeysOfCoreModulesDropTheCorePrefix) {
  EXPECT_EQ(hx::acl::command_key("__app-acl__", "runner_status"), "runner_status");
  EXPECT_EQ(hx::acl::command_key("core:event", "listen"), "plugin:event|listen");
  EXPECT_EQ(hx::acl::command_key("deep-link", "get_current"), "plugin:deep-link|get_current");
}

}  // namespace
