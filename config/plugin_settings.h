#pragma once
// Settings of the plug-ins that read the configuration: the deep-link scheme and the update
// endpoints with their signature key.
#include <array>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hx::config {

inline constexpr std::string_view kDeepLinkScheme = "halvanth";

// The three per-platform update manifests, in the order macOS, Linux, Windows.
std::array<std::string, 3> update_endpoints();
// The update-signature public key (minisign, one base64 line); empty when the build has none.
std::string_view update_pubkey();

// {"deep-link": {"desktop": {"schemes": ["halvanth"]}}, "updater": {"endpoints": [...], "pubkey": ...}}
nlohmann::json plugin_settings();

}  // namespace hx::config
