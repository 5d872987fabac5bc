/*
 * Builds the updater's settings from the configured endpoint and key plus the caller's running
 * version and executable, then lets environment variables replace some of them in builds with
 * HALVANTH_TEST_HOOKS.
 */
#include "updater/settings.h"

#include <cstdlib>

#include "config/plugin_settings.h"

namespace hx::updater {
namespace {

// Of the endpoints (macOS, Linux, Windows), this build's.
constexpr std::size_t kLinuxEndpoint = 1;

#ifdef HALVANTH_TEST_HOOKS
void apply_test_overrides(UpdaterSettings& s) {
  if (const char* v = std::getenv("HALVANTH_TEST_UPDATE_ENDPOINT")) s.manifest_url = v;
  if (const char* v = std::getenv("HALVANTH_TEST_UPDATE_PUBKEY")) s.pubkey = v;
  if (const char* v = std::getenv("HALVANTH_TEST_UPDATE_CA_FILE")) s.transfer.ca_file = v;
  if (const char* v = std::getenv("HALVANTH_TEST_UPDATE_ALLOW_HTTP"))
    s.transfer.allow_http = std::string(v) == "1";
}
#endif

}  // namespace

UpdaterSettings configured_settings(std::string running_version, std::filesystem::path executable) {
  UpdaterSettings s;
  s.manifest_url = hx::config::update_endpoints()[kLinuxEndpoint];
  s.pubkey = std::string(hx::config::update_pubkey());
  s.running_version = std::move(running_version);
  s.executable = std::move(executable);
#ifdef HALVANTH_TEST_HOOKS
  // The overrides run last, so they win over the configured values.
  apply_test_overrides(s);
#endif
  return s;
}

}  // namespace hx::updater
