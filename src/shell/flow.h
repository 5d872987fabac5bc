#pragma once
// The update flow on the application: the launch check that opens the update window, and the
// bodies of the update window's three commands. The blocking ones run off the GTK loop.
#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "platform/result.h"
#include "updater/update_run.h"
#include "updater/updater.h"

namespace hx::shell {

// The engine for this application, or why this copy cannot update itself.
hx::Result<hx::updater::Updater> obtain_updater(const hx::fw::AppHandle& app);

// Blocking: checks once, logs the outcome, opens (or focuses) the update window.
void check_for_update(const hx::fw::AppHandle& app);

// Blocking: run_update with its events sent to the update window.
hx::Result<nlohmann::json> updater_begin(const hx::fw::AppHandle& app);

// Closes the update window when there is one.
nlohmann::json updater_dismiss(const hx::fw::AppHandle& app);

// Checks that the executable on disk can start, then restarts into it; a failed check leaves
// the application running and tells the update window.
hx::Result<nlohmann::json> updater_relaunch(const hx::fw::AppHandle& app);

}  // namespace hx::shell
