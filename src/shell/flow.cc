/*
 * Drives the application's self-update from the shell. Each entry point builds an Updater from the
 * configured settings and the shared UpdaterState, so separate calls work on the same state.
 * check_for_update checks once, logs each outcome, and then opens the update window or focuses the
 * one already open. updater_begin runs the update and sends each of its events to that window.
 * updater_dismiss closes the window, and updater_relaunch restarts the process into the installed
 * build.
 */
#include "shell/flow.h"

#include <fmt/format.h>

#include "platform/app_log.h"
#include "platform/executable_check.h"
#include "updater/log.h"
#include "updater/settings.h"
#include "shell/update_window.h"

namespace hx::shell {
namespace {

using hx::updater::configured_settings;
using hx::updater::kErrorEvent;
using hx::updater::Updater;
using hx::updater::updater_logger;
using hx::updater::UpdaterState;

// Events go only to the window labelled kUpdateWindowLabel; when no payload is given, JSON null is
// sent.
void send(const hx::fw::AppHandle& app, std::string_view event, const nlohmann::json& payload = nullptr) {
  app.emit_to(std::string(kUpdateWindowLabel), std::string(event), payload);
}

}  // namespace

// The engine is built anew on each call from the running version and the executable path, but its
// state comes from the app's store, so every call shares it.
hx::Result<Updater> obtain_updater(const hx::fw::AppHandle& app) {
  return Updater::obtain(configured_settings(app.identity().version, app.executable()),
                         app.state<UpdaterState>());
}

void check_for_update(const hx::fw::AppHandle& app) {
  const auto log = updater_logger();
  auto updater = obtain_updater(app);
  if (!updater) {
    hx::app_log(*log, spdlog::level::warn, "updater unavailable: {}", updater.error());
    return;
  }
  auto found = updater->check();
  if (!found) {
    hx::app_log(*log, spdlog::level::warn, "update check failed: {}", found.error());
    return;
  }
  // The check succeeded, and an empty inner optional means nothing newer was found; only the case
  // with an update goes past this point.
  if (!*found) {
    hx::app_log(*log, spdlog::level::info, "already on the latest version");
    return;
  }
  const auto& update = **found;
  hx::app_log(*log, spdlog::level::info, "update available {} -> {}", update.current,
              update.release.version_text);
  const std::string label(kUpdateWindowLabel);
  // An update window that is already open is only focused, so repeated checks never open a second
  // one.
  if (app.window_exists(label)) {
    app.set_focus(label);
    return;
  }
  if (auto created = app.create_window(update_window(update.current, update.release.version_text)); created) {
    hx::app_log(*log, spdlog::level::info, "opened update window");
  } else {
    hx::app_log(*log, spdlog::level::warn, "could not open update window: {}", created.error());
  }
}

hx::Result<nlohmann::json> updater_begin(const hx::fw::AppHandle& app) {
  auto updater = obtain_updater(app);
  // When the engine cannot be obtained, the call fails before any event reaches the window.
  if (!updater) return hx::fail(updater.error());
  return run_update(
      *updater, [&app](std::string_view event, const nlohmann::json& payload) { send(app, event, payload); });
}

nlohmann::json updater_dismiss(const hx::fw::AppHandle& app) {
  app.close(std::string(kUpdateWindowLabel));
  return nullptr;
}

hx::Result<nlohmann::json> updater_relaunch(const hx::fw::AppHandle& app) {
  const auto log = updater_logger();
  hx::app_log(*log, spdlog::level::info, "user chose to relaunch into the update");
  // The executable is checked before restarting so that a failure leaves this process running; the
  // same error text goes to the log, to the update window as kErrorEvent, and back to the caller.
  if (auto runnable = hx::platform::check_native_executable(app.executable()); !runnable) {
    const std::string error = fmt::format("cannot relaunch: {}", runnable.error());
    hx::app_log(*log, spdlog::level::warn, "{}", error);
    send(app, kErrorEvent, error);
    return hx::fail(error);
  }
  app.restart();
  return nullptr;
}

}  // namespace hx::shell
