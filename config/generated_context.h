#pragma once
// The whole configuration the framework builds the application from, assembled in one step:
// identity, the main window, the capabilities, the embedded files and the default icon.
#include "framework/config_types.h"
#include "platform/result.h"

namespace hx::config {

// The lookup the framework's asset scheme uses: exact key ("/index.html") to brotli + MIME.
hx::fw::AssetLookup embedded_asset_lookup();

hx::Result<hx::fw::AppConfig> generated_context();

}  // namespace hx::config
