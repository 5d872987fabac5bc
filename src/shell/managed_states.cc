/*
 * Registers the shell's three shared states with the framework and gives the command registry a
 * lookup into the store. The lookup answers only RunnerState and SidecarState; any other type,
 * UpdaterState included, gets null.
 */
#include "shell/managed_states.h"

#include "core_sidecar/sidecar_state.h"
#include "runner/state.h"
#include "updater/updater.h"

namespace hx::shell {

void manage_states(hx::fw::Builder& builder) {
  builder.manage(std::make_shared<hx::runner::RunnerState>());
  builder.manage(std::make_shared<hx::sidecar::SidecarState>());
  builder.manage(std::make_shared<hx::updater::UpdaterState>());
}

StateLookup app_states(hx::fw::AppHandle app) {
  return [app](std::type_index type) -> std::shared_ptr<void> {
    if (type == state_type<hx::runner::RunnerState>()) return app.state<hx::runner::RunnerState>();
    if (type == state_type<hx::sidecar::SidecarState>()) return app.state<hx::sidecar::SidecarState>();
    return nullptr;
  };
}

}  // namespace hx::shell
