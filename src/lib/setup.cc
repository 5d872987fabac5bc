#include "lib/setup.h"

#include "lib/subsystem_hooks.h"

namespace hx::shell {

hx::Result<void> setup_app(hx::fw::AppHandle app) {
  start_update_check(app);
  start_sidecar_threads(app);
  return {};
}

}  // namespace hx::shell
