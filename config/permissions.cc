/*
 * Declares the permission manifests and capability specs in code and resolves them into the
 * framework's capability records. manifests() builds the application's manifest, with one allow-
 * permission per entry of app_commands(), beside the core bundle and the core modules.
 * capability_specs() splits the application's permissions between the main and the updater window.
 * resolve_capabilities() walks each spec's references through a Resolver, which expands default
 * sets recursively and turns commands into keys with command_key(). An unknown manifest or
 * permission, or a missing default set, fails the whole result.
 */
#include "config/permissions.h"

#include <algorithm>
#include <map>

#include "config/main_window.h"
#include "halvanth/build_settings.h"

namespace hx::config {
namespace {

// Sets may name sets; a chain deeper than this can only be a cycle in the table.
constexpr int kMaxSetDepth = 8;

std::string kebab(std::string_view command) {
  std::string out(command);
  // Only underscores change: "runner_set_root" becomes "runner-set-root".
  std::ranges::replace(out, '_', '-');
  return out;
}

// A manifest of a framework core module: one "allow-" permission per command and a
// default set of the granted ones.
Manifest core_module(std::string name, std::vector<std::string> commands,
                     const std::vector<std::string>& defaults) {
  // Every module manifest gets a set named "default", so a "<module>:default" reference to it
  // always finds one.
  Manifest manifest{std::move(name), PermissionSet{"default", {}}, {}};
  for (const auto& command : commands) {
    manifest.permissions.push_back({allow_permission(command), {command}});
  }
  // Default members are bare identifiers that grant resolves with this manifest as their home; a
  // default command absent from `commands` would fail as an unknown permission.
  for (const auto& command : defaults) manifest.default_set->members.push_back(allow_permission(command));
  std::ranges::sort(manifest.permissions, {}, &Permission::identifier);
  return manifest;
}

// Borrows the manifests by reference, so it must not outlive the vector it was built from.
struct Resolver {
  const std::vector<Manifest>& manifests;

  // Linear scan by name; if names repeat, the first match wins.
  const Manifest* find(std::string_view name) const {
    const auto it = std::ranges::find(manifests, name, &Manifest::name);
    return it == manifests.end() ? nullptr : &*it;
  }

  // Adds the command keys that `reference` grants; `home` is the manifest a bare
  // reference inside a set belongs to.
  hx::Result<void> grant(std::string_view reference, std::string_view home, int depth,
                         std::set<std::string, std::less<>>& keys) const {
    // Depth is 0 for a capability's own reference and grows by one per default set entered; past
    // eight the call fails instead of recursing forever on a cycle.
    if (depth > kMaxSetDepth) return hx::fail("permission set nesting too deep at " + std::string(reference));
    std::string_view manifest_name = home;
    std::string_view identifier = reference;
    // Splitting at the last colon lets manifest names hold colons: "core:app:default" gives
    // manifest "core:app" and identifier "default", "core:default" gives "core" and "default"; a
    // bare reference keeps `home`.
    if (const auto colon = reference.rfind(':'); colon != std::string_view::npos) {
      manifest_name = reference.substr(0, colon);
      identifier = reference.substr(colon + 1);
    }
    const Manifest* manifest = find(manifest_name);
    if (manifest == nullptr) return hx::fail("unknown permission manifest: " + std::string(reference));
    // Each member of the default set is granted with this manifest as home, one level deeper, and
    // the first failure is returned.
    if (identifier == "default") {
      if (!manifest->default_set) return hx::fail("manifest has no default set: " + std::string(reference));
      for (const auto& member : manifest->default_set->members) {
        if (auto ok = grant(member, manifest->name, depth + 1, keys); !ok) return ok;
      }
      return {};
    }
    // Any other identifier must name one of the manifest's permissions; its commands become keys,
    // so "allow-listen" in "core:event" adds "plugin:event|listen".
    const auto it = std::ranges::find(manifest->permissions, identifier, &Permission::identifier);
    if (it == manifest->permissions.end()) return hx::fail("unknown permission: " + std::string(reference));
    for (const auto& command : it->commands) keys.insert(command_key(manifest->name, command));
    return {};
  }
};

}  // namespace

// A function-local static built on first call and returned by reference; the application manifest
// and the capability specs both derive their permissions from this one list.
const std::vector<std::string>& app_commands() {
  static const std::vector<std::string> kCommands = {
      "cmd_local_relay",    "cmd_open_oauth_window", "cmd_read_dropped_file",
      "cmd_start_folder_host", "cmd_target_url",    "local_agent_status",
      "login_local_agent",  "open_oauth_url",        "runner_approve",
      "runner_connect",     "runner_disconnect",     "runner_get_mode",
      "runner_get_root",    "runner_kill_task",      "runner_set_mode",
      "runner_set_root",    "runner_status",         "start_local_agent",
      "stop_local_agent",   "updater_begin",         "updater_dismiss",
      "updater_relaunch",
  };
  return kCommands;
}

std::string allow_permission(std::string_view command) { return "allow-" + kebab(command); }

std::string command_key(std::string_view manifest, std::string_view command) {
  // ("core:path", "join") gives "plugin:path|join"; a name without the "core:" prefix, such as
  // "core" itself, is kept whole.
  if (manifest == kAppManifest) return std::string(command);
  std::string_view module = manifest;
  if (module.starts_with("core:")) module.remove_prefix(5);
  return "plugin:" + std::string(module) + "|" + std::string(command);
}

std::vector<Manifest> manifests() {
  std::vector<Manifest> out;

  // The application manifest has no default set, so "__app-acl__:default" fails; its permissions
  // are granted one by one.
  Manifest app{std::string(kAppManifest), std::nullopt, {}};
  for (const auto& command : app_commands()) app.permissions.push_back({allow_permission(command), {command}});
  out.push_back(std::move(app));

  // The core bundle; the window, web-view, image, menu and tray sets join it when their
  // modules' manifests are added.
  out.push_back({"core",
                 PermissionSet{"default",
                               {"core:path:default", "core:event:default", "core:app:default",
                                "core:resources:default"}},
                 {}});

  // The framework-version command sits among core:app's commands and its defaults under the name
  // from permissions.h.
  const std::string fw_version(kFrameworkVersionCommand);
  out.push_back(core_module(
      "core:app",
      {"version", "name", fw_version, "identifier", "app_show", "app_hide",
       "fetch_data_store_identifiers", "remove_data_store", "default_window_icon", "set_app_theme",
       "set_dock_visibility", "bundle_type", "register_listener", "remove_listener",
       "supports_multiple_windows", "exit"},
      {"version", "name", fw_version, "identifier", "bundle_type", "register_listener",
       "remove_listener", "supports_multiple_windows"}));
  // The event and path modules grant every one of their commands by default.
  const std::vector<std::string> event = {"listen", "unlisten", "emit", "emit_to"};
  out.push_back(core_module("core:event", event, event));
  const std::vector<std::string> path = {"resolve_directory", "resolve", "normalize", "join",
                                         "dirname", "extname", "basename", "is_absolute"};
  out.push_back(core_module("core:path", path, path));
  out.push_back(core_module("core:resources", {"close"}, {"close"}));

  // The resolver finds manifests by scan and does not need this order; the sort keeps the ordering
  // manifests() promises.
  std::ranges::sort(out, {}, &Manifest::name);
  return out;
}

std::vector<CapabilitySpec> capability_specs() {
  // Both windows get the core bundle, and the application and event sets once more under
  // their own names, as the capability files list them.
  const std::vector<std::string> core = {"core:default", "core:app:default", "core:event:default"};

  // The main window gets local pages and the service domain's remote pages, the updater window
  // local pages only; both start from the same core references.
  CapabilitySpec main{std::string(kMainCapability), {std::string(kMainWindowLabel)}, true, true, core};
  CapabilitySpec updater{std::string(kUpdaterCapability), {std::string(kUpdaterWindowLabel)}, true, false, core};
  // Commands starting with "updater_" go to the updater window only, all others to the main window
  // only.
  for (const auto& command : app_commands()) {
    (command.starts_with("updater_") ? updater : main).permissions.push_back(allow_permission(command));
  }
  return {main, updater};
}

hx::Result<std::vector<hx::fw::Capability>> resolve_capabilities(
    const std::vector<Manifest>& manifests, const std::vector<CapabilitySpec>& specs,
    std::string_view service_domain) {
  const Resolver resolver{manifests};
  std::vector<hx::fw::Capability> out;
  for (const auto& spec : specs) {
    hx::fw::Capability capability;
    capability.identifier = spec.identifier;
    capability.windows = spec.windows;
    capability.local = spec.local;
    // Only a remote spec gets the service domain; otherwise remote_domain keeps its default.
    if (spec.remote) capability.remote_domain = std::string(service_domain);
    for (const auto& reference : spec.permissions) {
      // Each reference starts at depth 0 with the application manifest as home, so bare
      // identifiers are looked up there; an error is prefixed with the capability, as in
      // "main-window: unknown permission: allow-x".
      if (auto ok = resolver.grant(reference, kAppManifest, 0, capability.commands); !ok) {
        return hx::fail(spec.identifier + ": " + ok.error());
      }
    }
    out.push_back(std::move(capability));
  }
  return out;
}

hx::Result<std::vector<hx::fw::Capability>> capabilities() {
  // Builds fresh manifests and specs on every call; a reference error reaches the caller as the
  // result's error.
  return resolve_capabilities(manifests(), capability_specs(), hx::settings::kServiceDomain);
}

}  // namespace hx::config
