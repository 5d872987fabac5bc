#pragma once
// Build-time resolution of the access data: the permission manifests and the capabilities
// (config/acl/*.json) become the resolved table of command keys -> (window, pages) entries and
// the modules' global scopes, written out as a C++ source the program is built with.
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace hx::acl {

struct Entry {
  std::string window;
  std::string pages;  // "local", "service-domain" or "service-sub-hosts"
  bool operator==(const Entry&) const = default;
};

struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct Resolved {
  std::map<std::string, std::vector<Entry>> allowed;  // key order = byte order
  std::map<std::string, std::vector<Entry>> denied;
  std::map<std::string, Scope> global_scopes;  // module name -> scope
};

// The command key of a manifest's command: the bare name for the application's manifest,
// "plugin:<module>|<command>" otherwise ("core:app" -> module "app").
std::string command_key(std::string_view manifest, std::string_view command);

// Grants are appended, never merged: a key granted twice holds both groups of entries.
// Errors name the offending reference (unknown manifest or identifier, a cycle of sets,
// an unknown context, a window pattern with wildcards, a scoped permission with commands).
hx::Result<Resolved> resolve(const nlohmann::json& manifests, const nlohmann::json& capabilities);

// The C++ source of the resolved table (see config/access_data.h).
std::string render(const Resolved& resolved);

}  // namespace hx::acl
