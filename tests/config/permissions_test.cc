/*
 * Tests the permission model built in code. It has manifests (the app's pseudo-manifest with one
 * allow permission per command, and module manifests with default sets) and resolve_capabilities,
 * which expands each capability's references through nested sets into command keys for its
 * windows. The two shipped capabilities are checked against exact key sets. Hand-made manifests
 * check nested sets, unknown references and set cycles.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "halvanth/build_settings.h"

namespace {

using hx::config::CapabilitySpec;
using hx::config::Manifest;

// Finds a capability by identifier and records a failure naming the id when none matches.
const hx::fw::Capability& find(const std::vector<hx::fw::Capability>& all, std::string_view id) {
  const auto it = std::ranges::find(all, id, &hx::fw::Capability::identifier);
  EXPECT_NE(it, all.end()) << id;
  return *it;
}

// Bare keys are the application's commands. Keys with the "plugin:" prefix come from modules, as
// plugin_keys collects below.
std::set<std::string> app_keys(const hx::fw::Capability& capability) {
  std::set<std::string> keys;
  for (const auto& key : capability.commands) {
    if (!key.starts_with("plugin:")) keys.insert(key);
  }
  return keys;
}

std::set<std::string> plugin_keys(const hx::fw::Capability& capability) {
  std::set<std::string> keys;
  for (const auto& key : capability.commands) {
    if (key.starts_with("plugin:")) keys.insert(key);
  }
  return keys;
}

// The app manifest has no default set, so it grants nothing unless a permission is named. It has
// 22 permissions. Each one is allow- followed by the command with '_' turned into '-', as in
// cmd_read_dropped_file to allow-cmd-read-dropped-file, and each holds only that command.
TEST(Permissions, AppManifestAllowsEachCommandOnceUnderItsKebabName) {
  const auto manifests = hx::config::manifests();
  const auto app = std::ranges::find(manifests, hx::config::kAppManifest, &Manifest::name);
  ASSERT_NE(app, manifests.end());
  EXPECT_FALSE(app->default_set);
  ASSERT_EQ(app->permissions.size(), 22u);
  const auto runner_set_root = std::ranges::find(app->permissions, "allow-runner-set-root",
                                                 &hx::config::Permission::identifier);
  ASSERT_NE(runner_set_root, app->permissions.end());
  EXPECT_EQ(runner_set_root->commands, std::vector<std::string>{"runner_set_root"});
  EXPECT_EQ(hx::config::allow_permission("cmd_read_dropped_file"), "allow-cmd-read-dropped-file");
}

// These are the same key rules the resolver in access_data_test checks, so keys from both paths
// agree.
TEST(Permissions, CommandKeys) {
  EXPECT_EQ(hx::config::command_key("__app-acl__", "runner_status"), "runner_status");
  EXPECT_EQ(hx::config::command_key("core:event", "listen"), "plugin:event|listen");
  EXPECT_EQ(hx::config::command_key("fs", "read_file"), "plugin:fs|read_file");
}

// Main gets 19 of the 22 app commands. The three it lacks are the updater_ ones. remote_domain is
// the build's service domain.
TEST(Capabilities, MainWindowGetsNineteenCommandsOnLocalAndServicePages) {
  const auto all = hx::config::capabilities();
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 2u);
  const auto& main = find(*all, "main-window");
  EXPECT_EQ(main.windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(main.local);
  EXPECT_EQ(main.remote_domain, std::string(hx::settings::kServiceDomain));
  const std::set<std::string> expected = {
      "cmd_local_relay",   "cmd_open_oauth_window", "cmd_read_dropped_file", "cmd_start_folder_host",
      "cmd_target_url",    "local_agent_status",    "login_local_agent",     "open_oauth_url",
      "runner_approve",    "runner_connect",        "runner_disconnect",     "runner_get_mode",
      "runner_get_root",   "runner_kill_task",      "runner_set_mode",       "runner_set_root",
      "runner_status",     "start_local_agent",     "stop_local_agent"};
  EXPECT_EQ(app_keys(main), expected);
}

// The updater capability has no remote domain, so it covers only its local page.
TEST(Capabilities, UpdaterWindowGetsTheThreeUpdateCommandsOnItsLocalPageOnly) {
  const auto all = hx::config::capabilities();
  ASSERT_TRUE(all) << all.error();
  const auto& updater = find(*all, "updater-window");
  EXPECT_EQ(updater.windows, std::vector<std::string>{"updater"});
  EXPECT_TRUE(updater.local);
  EXPECT_FALSE(updater.remote_domain);
  EXPECT_EQ(app_keys(updater),
            (std::set<std::string>{"updater_begin", "updater_dismiss", "updater_relaunch"}));
}

// Both capabilities carry exactly these 21 module keys: the default sets of the core app, event,
// path and resources modules.
TEST(Capabilities, BothWindowsGetTheCoreModulesDefaultSetsOnly) {
  const auto all = hx::config::capabilities();
  ASSERT_TRUE(all) << all.error();
  const std::set<std::string> expected = {
      "plugin:app|bundle_type", "plugin:app|fw_version", "plugin:app|identifier",
      "plugin:app|name", "plugin:app|register_listener", "plugin:app|remove_listener",
      "plugin:app|supports_multiple_windows", "plugin:app|version",
      "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
      "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname",
      "plugin:path|is_absolute", "plugin:path|join", "plugin:path|normalize",
      "plugin:path|resolve", "plugin:path|resolve_directory", "plugin:resources|close"};
  for (const auto& capability : *all) {
    SCOPED_TRACE(capability.identifier);
    EXPECT_EQ(plugin_keys(capability), expected);
  }
  // The application module's other eight commands are granted to nobody.
  for (const char* key : {"plugin:app|exit", "plugin:app|app_hide", "plugin:app|set_app_theme",
                          "plugin:app|default_window_icon"}) {
    for (const auto& capability : *all) EXPECT_FALSE(capability.commands.contains(key)) << key;
  }
}

TEST(Capabilities, NoCapabilityNamesTheSignInWindow) {
  const auto all = hx::config::capabilities();
  ASSERT_TRUE(all) << all.error();
  for (const auto& capability : *all) {
    // No capability lists the sign-in window, so the access table matches none of its calls.
    EXPECT_EQ(std::ranges::count(capability.windows, "mcp-oauth"), 0);
  }
}

// Each spec is identifier, windows, local, remote and permissions. When remote is true, the
// capability takes the domain passed to resolve_capabilities, as the next test shows. Every bad
// reference must stop resolution with an error that quotes it: a misspelled app permission, an
// unknown core permission, an unknown module, and a default set the app manifest lacks.
TEST(Capabilities, UnknownReferencesStopTheResolution) {
  const auto manifests = hx::config::manifests();
  for (const char* reference : {"allow-runner-statuss", "core:app:allow-nothing", "nope:default",
                                "__app-acl__:default"}) {
    SCOPED_TRACE(reference);
    const std::vector<CapabilitySpec> specs = {{"x", {"main"}, true, false, {reference}}};
    const auto resolved = hx::config::resolve_capabilities(manifests, specs, "example.test");
    ASSERT_FALSE(resolved);
    EXPECT_NE(resolved.error().find(reference), std::string::npos) << resolved.error();
  }
}

// core:default expands to core:m:default, then to allow-x, then to x, and "core:m" keys as
// plugin:m. allow-a gives bare a. allow-y is in no named set, so y is absent.
TEST(Capabilities, SetsResolveThroughNestedSets) {
  const std::vector<Manifest> manifests = {
      {"__app-acl__", std::nullopt, {{"allow-a", {"a"}}}},
      {"core", hx::config::PermissionSet{"default", {"core:m:default"}}, {}},
      {"core:m", hx::config::PermissionSet{"default", {"allow-x"}}, {{"allow-x", {"x"}}, {"allow-y", {"y"}}}},
  };
  const std::vector<CapabilitySpec> specs = {{"c", {"w"}, false, true, {"core:default", "allow-a"}}};
  const auto resolved = hx::config::resolve_capabilities(manifests, specs, "example.test");
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ((*resolved)[0].commands, (std::set<std::string, std::less<>>{"a", "plugin:m|x"}));
  EXPECT_EQ((*resolved)[0].remote_domain, "example.test");
}

// The default sets of p and q name each other. Resolution must return an error rather than recurse
// without end.
TEST(Capabilities, ACycleOfSetsIsAnErrorNotAHang) {
  const std::vector<Manifest> manifests = {
      {"__app-acl__", std::nullopt, {}},
      {"p", hx::config::PermissionSet{"default", {"q:default"}}, {}},
      {"q", hx::config::PermissionSet{"default", {"p:default"}}, {}},
  };
  const std::vector<CapabilitySpec> specs = {{"c", {"w"}, true, false, {"p:default"}}};
  EXPECT_FALSE(hx::config::resolve_capabilities(manifests, specs, "example.test"));
}

}  // namespace
