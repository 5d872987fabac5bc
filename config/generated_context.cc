/*
 * Assembles the framework's application configuration in one step from the separate config pieces:
 * identity, the main window, the access data, the embedded-asset lookup, the default icon and the
 * deep-link scheme.
 */
#include "config/generated_context.h"

#include <cstdint>

#include "config/app_identity.h"
#include "config/embedded_files.h"
#include "config/main_window.h"
#include "config/access_data.h"
#include "config/plugin_settings.h"

namespace hx::config {
namespace {

std::span<const std::uint8_t> bytes(std::string_view data) {
  // Reinterprets the view's characters as bytes without copying, so the span points into the same
  // storage as the view.
  return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

}  // namespace

hx::fw::AssetLookup embedded_asset_lookup() {
  return [](std::string_view key) -> std::optional<hx::fw::Asset> {
    const EmbeddedFile* file = find_embedded_file(key);
    if (file == nullptr) return std::nullopt;
    // The asset carries the file's brotli stream still compressed; its second member is left
    // value-initialised.
    return hx::fw::Asset{bytes(file->brotli), {}};
  };
}

hx::Result<hx::fw::AppConfig> generated_context() {
  hx::fw::AppConfig config;
  config.identity = app_identity();
  config.windows.push_back(main_window());
  config.access = access_control();
  config.assets = embedded_asset_lookup();
  config.default_icon_png = bytes(default_icon_png());
  config.deep_link_schemes = {std::string(kDeepLinkScheme)};
  return config;
}

}  // namespace hx::config
