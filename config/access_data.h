#pragma once
// The resolved access data the build generated from config/acl/*.json (manifests and
// capabilities): one row per resolved entry, in key order, and the modules' global scopes.
// The manifests themselves are not part of the program.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/config_types.h"

namespace hx::config {

struct AccessRow {
  std::string_view key;
  std::string_view window;
  hx::fw::PageScope pages;
};

struct ScopeRow {
  std::string_view module;
  bool deny;
  std::string_view json;
};

// Defined in the generated source.
std::span<const AccessRow> allowed_rows();
std::span<const AccessRow> denied_rows();
std::span<const ScopeRow> global_scope_rows();

// The rows as the framework's access data, with the service domain of this build.
hx::fw::AccessControl access_control();

// The application's own command keys (those without the "plugin:" prefix), in key order.
std::vector<std::string> app_commands();

}  // namespace hx::config
