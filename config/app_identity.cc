#include "config/app_identity.h"

#include "halvanth/build_settings.h"

namespace hx::config {
namespace {

#ifdef HALVANTH_TEST_HOOKS
// Test builds keep their version in a marked, writable slot: a test rewrites it in a copy of
// the executable to publish a "newer" release made of this very build.
volatile char g_version_slot[64] = "HALVANTH_TEST_VERSION_SLOT:@";
constexpr std::size_t kSlotMarker = sizeof("HALVANTH_TEST_VERSION_SLOT:") - 1;

std::string version() {
  std::string text;
  for (std::size_t i = kSlotMarker; i < sizeof g_version_slot && g_version_slot[i] != '\0'; ++i) {
    text += g_version_slot[i];
  }
  return text == "@" ? std::string(hx::settings::kVersion) : text;
}
#else
std::string version() { return hx::settings::kVersion; }
#endif

}  // namespace

hx::fw::AppIdentity app_identity() { return {hx::settings::kProductName, version(), hx::settings::kAppId}; }

}  // namespace hx::config
