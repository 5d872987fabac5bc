/*
 * Builds the framework's access data from the generated row tables, and lists the application's
 * own command keys from the allowed rows.
 */
#include "config/access_data.h"

#include "halvanth/build_settings.h"

namespace hx::config {

hx::fw::AccessControl access_control() {
  hx::fw::AccessControl control;
  control.service_domain = hx::settings::kServiceDomain;
  for (const auto& row : allowed_rows()) {
    // Rows sharing a key are appended under it, one entry per window, rather than replacing each
    // other.
    control.allowed[std::string(row.key)].push_back({std::string(row.window), row.pages});
  }
  for (const auto& row : denied_rows()) {
    control.denied[std::string(row.key)].push_back({std::string(row.window), row.pages});
  }
  for (const auto& row : global_scope_rows()) {
    auto& scope = control.global_scopes[std::string(row.module)];
    (row.deny ? scope.deny : scope.allow).emplace_back(row.json);
  }
  return control;
}

std::vector<std::string> app_commands() {
  std::vector<std::string> out;
  for (const auto& row : allowed_rows()) {
    // Comparing with the last kept key drops repeats only because the rows come in key order,
    // which keeps equal keys adjacent.
    if (row.key.starts_with("plugin:") || (!out.empty() && out.back() == row.key)) continue;
    out.emplace_back(row.key);
  }
  return out;
}

}  // namespace hx::config
