#pragma once
// The engine's settings for this build: the Linux manifest among the configured endpoints, the
// configured key, the running version and the executable captured at start. Test builds
// (HALVANTH_TEST_HOOKS) may override the endpoint, the key, the CA file and allow plain http
// from the environment; shipped builds hold none of that.
#include <filesystem>
#include <string>

#include "updater/updater.h"

namespace hx::updater {

UpdaterSettings configured_settings(std::string running_version, std::filesystem::path executable);

}  // namespace hx::updater
