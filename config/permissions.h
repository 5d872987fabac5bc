#pragma once
// Access-control data: permission manifests (the application's own "__app-acl__" and the
// framework's core modules), the capabilities that grant them to windows and page
// contexts, and the resolver that turns both into the framework's capability records.
// Later plug-ins add their manifests to the table without touching the resolver.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/config_types.h"
#include "platform/result.h"

namespace hx::config {

inline constexpr std::string_view kAppManifest = "__app-acl__";
inline constexpr std::string_view kMainCapability = "main-window";
inline constexpr std::string_view kUpdaterCapability = "updater-window";
inline constexpr std::string_view kUpdaterWindowLabel = "updater";
// The application module's command that reports our framework's version.
inline constexpr std::string_view kFrameworkVersionCommand = "fw_version";

struct Permission {
  std::string identifier;              // "allow-runner-status"
  std::vector<std::string> commands;   // the commands it allows
};

struct PermissionSet {
  std::string identifier;              // "default"
  std::vector<std::string> members;    // references, see resolve_capabilities
};

struct Manifest {
  std::string name;                    // "__app-acl__", "core", "core:app", "fs", ...
  std::optional<PermissionSet> default_set;
  std::vector<Permission> permissions;
};

struct CapabilitySpec {
  std::string identifier;
  std::vector<std::string> windows;
  bool local = false;
  bool remote = false;                 // https pages of the service's domain and sub-hosts
  std::vector<std::string> permissions;  // references
};

// The 22 commands of the command registry, in the order of their permission identifiers.
const std::vector<std::string>& app_commands();

// "runner_set_root" -> "allow-runner-set-root".
std::string allow_permission(std::string_view command);

// Every manifest, ordered by name.
std::vector<Manifest> manifests();
std::vector<CapabilitySpec> capability_specs();

// The command key a manifest's command is called under: the bare name for the
// application's manifest, "plugin:<module>|<command>" for a module ("core:app" -> "app").
std::string command_key(std::string_view manifest, std::string_view command);

// Resolves each capability's permission references into command keys. A reference is a
// bare identifier of the application's manifest ("allow-runner-status"), or
// "<manifest>:<identifier>" ("core:app:default", "core:default"); a "default" reference
// names the manifest's default set. An unknown reference is an error, so a typo in the
// table stops start-up instead of silently granting less.
hx::Result<std::vector<hx::fw::Capability>> resolve_capabilities(
    const std::vector<Manifest>& manifests, const std::vector<CapabilitySpec>& specs,
    std::string_view service_domain);

// The application's capabilities for the configured service domain.
hx::Result<std::vector<hx::fw::Capability>> capabilities();

}  // namespace hx::config
