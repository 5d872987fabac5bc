#pragma once
// The two managed states start-up hands to the framework: the runner's record (mode
// "approve", everything else empty, not connected) and the sidecar's empty slots.
#include "framework/app.h"
#include "lib/command_registry.h"

namespace hx::shell {

// Registers a new RunnerState, then a new SidecarState.
void manage_states(hx::fw::Builder& builder);

// Looks the registry's state types up in the application's state store.
StateLookup app_states(hx::fw::AppHandle app);

}  // namespace hx::shell
