#pragma once
// The managed states start-up hands to the framework: the runner's record (mode "approve",
// everything else empty, not connected), the sidecar's empty slots and the update flow's state.
#include "framework/app.h"
#include "shell/command_registry.h"

namespace hx::shell {

// Registers a new RunnerState, a new SidecarState, then a new UpdaterState.
void manage_states(hx::fw::Builder& builder);

// Looks the registry's state types up in the application's state store.
StateLookup app_states(hx::fw::AppHandle app);

}  // namespace hx::shell
