#include "config/app_identity.h"

#include "halvanth/build_settings.h"

namespace hx::config {

hx::fw::AppIdentity app_identity() {
  return {hx::settings::kProductName, hx::settings::kVersion, hx::settings::kAppId};
}

}  // namespace hx::config
