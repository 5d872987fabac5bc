/*
 * Turns the permission manifests and the capabilities into the resolved access table and renders
 * that table as C++ source. read_manifests builds each manifest's permissions and sets, and it
 * makes allow- and deny- permissions from command lists. resolve checks each capability's windows
 * and contexts and expands its references through Expander, where sets recurse and bare references
 * resolve against the application manifest. It then appends one (window, pages) entry per window
 * and context pair under each granted command key, and collects scopes per module. render walks
 * the three ordered maps and emits arrays that end in a mark row, and the spans it emits leave
 * that row out.
 */
#include "config/tools/acl_resolver.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace hx::acl {
namespace {

using nlohmann::json;

constexpr std::string_view kAppManifest = "__app-acl__";
constexpr int kMaxSetDepth = 8;  // sets naming sets deeper than this can only be a cycle

// A resolved permission is a list of allowed commands, a list of denied commands, and an optional
// scope; resolve refuses a permission that has both a scope and commands.
struct Permission {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  std::optional<json> scope;
};

// A set and a permission may share an identifier; expand then takes the set.
struct Manifest {
  std::map<std::string, Permission> permissions;
  std::map<std::string, std::vector<std::string>> sets;  // "default" included
};

// Only underscores change, so "read_file" becomes "read-file"; case and all other characters stay
// as they are.
std::string kebab(std::string_view command) {
  std::string out(command);
  std::ranges::replace(out, '_', '-');
  return out;
}

// Anything but an array yields an empty list, and a non-string element makes get throw a json
// exception that reaches main's catch.
std::vector<std::string> strings(const json& value) {
  std::vector<std::string> out;
  if (value.is_array()) {
    for (const auto& item : value) out.push_back(item.get<std::string>());
  }
  return out;
}

// Every top-level key except "_about" is a manifest. Later sections overwrite earlier ones under
// the same id: "commands" make allow/deny pairs, "allow_commands" make only the allow half,
// explicit "permissions" replace either, and a top-level "default" replaces a "default" from
// "sets".
hx::Result<std::map<std::string, Manifest>> read_manifests(const json& data) {
  std::map<std::string, Manifest> out;
  for (const auto& [name, body] : data.items()) {
    if (name == "_about") continue;  // notes for the reader
    Manifest manifest;
    for (const auto& command : strings(body.value("commands", json::array()))) {
      // The key is in kebab case but the granted command keeps its spelling: "get_x" yields
      // "allow-get-x", which grants "get_x".
      manifest.permissions["allow-" + kebab(command)] = {{command}, {}, std::nullopt};
      manifest.permissions["deny-" + kebab(command)] = {{}, {command}, std::nullopt};
    }
    for (const auto& command : strings(body.value("allow_commands", json::array()))) {
      manifest.permissions["allow-" + kebab(command)] = {{command}, {}, std::nullopt};
    }
    // value() returns a copy: keep it alive for the loop.
    const json permissions = body.value("permissions", json::object());
    for (const auto& [id, permission] : permissions.items()) {
      Permission p{strings(permission.value("allow", json::array())),
                   strings(permission.value("deny", json::array())), std::nullopt};
      // The scope is stored as given, and resolve later reads only its "allow" and "deny" members.
      if (permission.contains("scope")) p.scope = permission["scope"];
      manifest.permissions[id] = std::move(p);
    }
    const json sets = body.value("sets", json::object());
    for (const auto& [id, members] : sets.items()) {
      manifest.sets[id] = strings(members);
    }
    if (body.contains("default")) manifest.sets["default"] = strings(body["default"]);
    out.emplace(name, std::move(manifest));
  }
  // This check runs after all manifests are read because every bare reference in a capability
  // resolves against this manifest.
  if (!out.contains(std::string(kAppManifest))) {
    return hx::fail("no application manifest " + std::string(kAppManifest));
  }
  return out;
}

// The pointer aims into the map that resolve holds for the whole call; std::map nodes never move,
// so it stays valid.
struct Grant {
  std::string manifest;
  const Permission* permission;
};

struct Expander {
  const std::map<std::string, Manifest>& manifests;

  // Appends the permissions a reference grants, in grant order; `home` is the manifest a
  // bare reference belongs to.
  hx::Result<void> expand(std::string_view reference, std::string_view home, int depth,
                          std::vector<Grant>& out) const {
    // This runs before any lookup, so a reference at depth 9 fails even when it names a plain
    // permission; at most eight nested sets (depths 0 to 7) can lead to permissions at depth 8.
    if (depth > kMaxSetDepth) {
      return hx::fail("permission sets nest too deep (a cycle?) at " + std::string(reference));
    }
    std::string manifest_name(home);
    std::string identifier(reference);
    // The split is at the last colon, so "core:app:allow-x" is manifest "core:app" with identifier
    // "allow-x".
    if (const auto colon = reference.rfind(':'); colon != std::string_view::npos) {
      manifest_name = reference.substr(0, colon);
      identifier = reference.substr(colon + 1);
    }
    const auto manifest = manifests.find(manifest_name);
    if (manifest == manifests.end()) {
      return hx::fail("unknown permission manifest in " + std::string(reference));
    }
    if (const auto set = manifest->second.sets.find(identifier); set != manifest->second.sets.end()) {
      for (const auto& member : set->second) {
        // A set's members take the set's manifest as home, not the application's, and the first
        // failing member stops the expansion.
        if (auto ok = expand(member, manifest_name, depth + 1, out); !ok) return ok;
      }
      return {};
    }
    const auto permission = manifest->second.permissions.find(identifier);
    if (permission == manifest->second.permissions.end()) {
      return hx::fail("unknown permission " + std::string(reference));
    }
    // The manifest name is kept so command_key can later prefix the command with its module.
    out.push_back({manifest_name, &permission->second});
    return {};
  }
};

// Only a leading "core:" is stripped, so "core:app" gives "app" and any other name stays whole.
std::string module_of(std::string_view manifest) {
  if (manifest.starts_with("core:")) manifest.remove_prefix(5);
  return std::string(manifest);
}

// Only double quotes and backslashes get a backslash in front; every other byte is copied as it
// is.
std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Any other name falls through to ServiceSubHosts; for a Resolved from resolve, that is only
// "service-sub-hosts", since resolve refuses every context outside kPages.
std::string cpp_pages(std::string_view pages) {
  if (pages == "local") return "hx::fw::PageScope::Local";
  if (pages == "service-domain") return "hx::fw::PageScope::ServiceDomain";
  return "hx::fw::PageScope::ServiceSubHosts";
}

}  // namespace

std::string command_key(std::string_view manifest, std::string_view command) {
  if (manifest == kAppManifest) return std::string(command);
  return "plugin:" + module_of(manifest) + "|" + std::string(command);
}

// A capability without "identifier", "windows", "contexts" or "permissions" makes at() throw
// instead of returning a failure.
hx::Result<Resolved> resolve(const json& manifest_data, const json& capability_data) {
  auto manifests = read_manifests(manifest_data);
  if (!manifests) return hx::fail(manifests.error());
  const Expander expander{*manifests};
  static const std::set<std::string> kPages = {"local", "service-domain", "service-sub-hosts"};

  Resolved out;
  // All capabilities append into the same out, in file order.
  for (const auto& capability : capability_data.at("capabilities")) {
    const auto identifier = capability.at("identifier").get<std::string>();
    const auto windows = strings(capability.at("windows"));
    const auto contexts = strings(capability.at("contexts"));
    for (const auto& window : windows) {
      // A window must be a non-empty label with no '*', '?', '[' or ']': "main" passes and "main*"
      // fails.
      if (window.empty() || window.find_first_of("*?[]") != std::string::npos) {
        return hx::fail(identifier + ": window pattern must be a plain label: " + window);
      }
    }
    for (const auto& pages : contexts) {
      if (!kPages.contains(pages)) return hx::fail(identifier + ": unknown context " + pages);
    }
    std::vector<Grant> grants;
    for (const auto& reference : strings(capability.at("permissions"))) {
      if (auto ok = expander.expand(reference, kAppManifest, 0, grants); !ok) {
        return hx::fail(identifier + ": " + ok.error());
      }
    }
    // Adds the product of windows and contexts, so two windows and three contexts push six entries
    // per key. With an empty list, table[key] still creates the key with no entries.
    auto append = [&](std::map<std::string, std::vector<Entry>>& table, const std::string& key) {
      auto& entries = table[key];
      for (const auto& window : windows) {
        for (const auto& pages : contexts) entries.push_back({window, pages});
      }
    };
    for (const auto& grant : grants) {
      const Permission& p = *grant.permission;
      if (p.scope && (!p.allow.empty() || !p.deny.empty())) {
        // A command scope would need scope ids on the entries; nothing here grants one.
        return hx::fail(identifier + ": a permission of " + grant.manifest +
                        " carries both commands and a scope");
      }
      // Duplicates stay: a command reached through two grants gets its entries twice.
      for (const auto& command : p.allow) append(out.allowed, command_key(grant.manifest, command));
      for (const auto& command : p.deny) append(out.denied, command_key(grant.manifest, command));
      if (p.scope) {
        // Scopes merge per module and ignore windows and contexts, so every capability that grants
        // a module's scope adds to one global list.
        Scope& scope = out.global_scopes[module_of(grant.manifest)];
        const json allow = p.scope->value("allow", json::array());
        const json deny = p.scope->value("deny", json::array());
        scope.allow.insert(scope.allow.end(), allow.begin(), allow.end());
        scope.deny.insert(scope.deny.end(), deny.begin(), deny.end());
      }
    }
  }
  return out;
}

// Output follows the maps' key order, so the same Resolved always renders the same text.
std::string render(const Resolved& resolved) {
  std::ostringstream cc;
  cc << "// Generated at build time from config/acl/*.json by config/tools/resolve_acl.cc.\n"
        "#include \"config/access_data.h\"\n\n"
        "namespace hx::config {\nnamespace {\n\n";
  // Each array ends with an empty row, so it is never empty even when the table is; the emitted
  // accessors subtract that one row.
  auto rows = [&](const char* name, const std::map<std::string, std::vector<Entry>>& table) {
    cc << "constexpr AccessRow " << name << "[] = {\n";
    for (const auto& [key, entries] : table) {
      for (const auto& entry : entries) {
        cc << "    {" << cpp_string(key) << ", " << cpp_string(entry.window) << ", " << cpp_pages(entry.pages)
           << "},\n";
      }
    }
    cc << "    {\"\", \"\", hx::fw::PageScope::Local}};  // end mark\n\n";
  };
  rows("kAllowed", resolved.allowed);
  rows("kDenied", resolved.denied);
  cc << "constexpr ScopeRow kScopes[] = {\n";
  for (const auto& [module, scope] : resolved.global_scopes) {
    for (const auto& value : scope.allow) {
      // Each scope value is written as its compact JSON text inside a string literal; false marks
      // an allow row and true a deny row.
      cc << "    {" << cpp_string(module) << ", false, " << cpp_string(value.dump()) << "},\n";
    }
    for (const auto& value : scope.deny) {
      cc << "    {" << cpp_string(module) << ", true, " << cpp_string(value.dump()) << "},\n";
    }
  }
  cc << "    {\"\", false, \"\"}};  // end mark\n\n"
        "}  // namespace\n\n"
        "std::span<const AccessRow> allowed_rows() { return {kAllowed, std::size(kAllowed) - 1}; }\n"
        "std::span<const AccessRow> denied_rows() { return {kDenied, std::size(kDenied) - 1}; }\n"
        "std::span<const ScopeRow> global_scope_rows() { return {kScopes, std::size(kScopes) - 1}; }\n\n"
        "}  // namespace hx::config\n";
  return cc.str();
}

}  // namespace hx::acl
