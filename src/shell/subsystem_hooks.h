#pragma once
// What start-up and setup call of the subsystems besides their commands. Each is defined in
// that subsystem's binding file (sidecar_commands.cc, updater_commands.cc).
#include "framework/app.h"

namespace hx::shell {

// Setup: the background update check, handed to the blocking pool; setup does not wait.
void start_update_check(hx::fw::AppHandle app);

// Setup: the sidecar's three start threads (local agent, offline code host, model pre-fetch).
void start_sidecar_threads(hx::fw::AppHandle app);

// The run-event callback: on ExitRequested, stops the sidecar's children; ignores the rest.
void shutdown_sidecars(hx::fw::AppHandle app, hx::fw::RunEvent event);

}  // namespace hx::shell
