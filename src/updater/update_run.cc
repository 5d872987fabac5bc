/*
 * Drives one update run for the window. It holds the state's busy guard for the whole run, checks
 * for a release, downloads it with progress passed through a fresh ProgressThrottle, and installs
 * it, sending an event at each outcome.
 */
#include "updater/update_run.h"

#include "platform/app_log.h"
#include "updater/log.h"
#include "updater/progress.h"

namespace hx::updater {

hx::Result<nlohmann::json> run_update(const Updater& updater, const UpdateEventSink& send) {
  // The guard is held until return, so any other run in the meantime fails with kBusy.
  auto guard = updater.state()->begin();
  if (!guard) return hx::fail(guard.error());
  auto found = updater.check();
  if (!found) return hx::fail(found.error());
  if (!*found) {
    send(kUpToDateEvent, nullptr);
    return nullptr;
  }
  ProgressThrottle throttle;
  auto package = updater.download(
      **found,
      [&](std::uint64_t length, std::optional<std::uint64_t> total) {
        if (auto payload = throttle.on_chunk(length, total)) send(kProgressEvent, *payload);
      },
      [&] { send(kInstallingEvent, nullptr); });
  // A download failure is folded into the install result, so both take the same log and
  // error-event path.
  auto installed =
      package ? updater.install(std::move(*package)) : hx::Result<void>(hx::fail(package.error()));
  if (!installed) {
    hx::app_log(*updater_logger(), spdlog::level::warn, "update install failed: {}", installed.error());
    send(kErrorEvent, installed.error());
    return hx::fail(installed.error());
  }
  hx::app_log(*updater_logger(), spdlog::level::info, "update installed, awaiting user relaunch");
  send(kReadyEvent, nullptr);
  return nullptr;
}

}  // namespace hx::updater
