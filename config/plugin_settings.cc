/*
 * Builds the plug-ins' settings JSON from the build's update endpoint base, its update key and the
 * deep-link scheme.
 */
#include "config/plugin_settings.h"

#include "halvanth/build_settings.h"

namespace hx::config {

std::array<std::string, 3> update_endpoints() {
  std::string base = hx::settings::kUpdateEndpointBase;
  while (base.ends_with('/')) base.pop_back();
  return {base + "/releases/macos/update.json", base + "/releases/linux/update.json",
          base + "/releases/windows/update.json"};
}

std::string_view update_pubkey() { return hx::settings::kUpdatePubkey; }

nlohmann::json plugin_settings() {
  const auto endpoints = update_endpoints();
  return {
      {"deep-link", {{"desktop", {{"schemes", {std::string(kDeepLinkScheme)}}}}}},
      {"updater", {{"endpoints", nlohmann::json(endpoints)}, {"pubkey", std::string(update_pubkey())}}},
  };
}

}  // namespace hx::config
