/*
 * Launches the core executable in three roles: the local agent, the offline code host, and a
 * detached model prefetch. The first two use their slot in the shared state and store the child
 * only while exit has not begun. The prefetch keeps no handle. Without a core binary, each job
 * logs and returns.
 */
#include "core_sidecar/startup.h"

#include <system_error>

#include "core_sidecar/log.h"
#include "core_sidecar/port_file.h"

namespace hx::sidecar {

void autostart_local_agent(const SidecarPaths& paths, const std::shared_ptr<SidecarState>& state) {
  auto log = sidecar_logger();
  const auto core = find_core_binary(paths);
  if (!core) {
    log->info("core_sidecar: no bundled halvanth core; local agent unavailable");
    return;
  }
  // Runs before agent_start_mutex is taken, so a stop of the agent never waits on this probe.
  if (!core_signed_in(*core)) {
    log->info("core_sidecar: core not signed in; local agent idle until sign-in");
    return;
  }
  if (!state) return;
  std::lock_guard start(state->agent_start_mutex);
  // Checked under agent_start_mutex, so two overlapping starts cannot both pass; an ended agent is
  // cleared from the slot here.
  if (local_agent_running(*state)) return;
  auto child = start_core(*core, {"code-host"});
  if (!child) {
    log->warn("core_sidecar: could not auto-start local agent: {}", child.error());
    return;
  }
  if (store_agent(*state, std::move(*child))) {
    log->info("core_sidecar: local agent (code-host) started");
  }
}

void start_offline_code_host(const SidecarPaths& paths, const std::shared_ptr<SidecarState>& state) {
  auto log = sidecar_logger();
  const auto core = find_core_binary(paths);
  if (!core) {
    log->info("core_sidecar: no bundled halvanth core; offline host unavailable");
    return;
  }
  if (!state) return;
  // Held from the running check through the store, so two offline starts cannot both launch a
  // host.
  std::unique_lock lock(state->offline_host_mutex);
  if (state->offline_host) {
    auto status = state->offline_host->try_wait();
    // Keeps a running host; an ended one, or one whose status cannot be read, is replaced.
    if (status && !status->has_value()) return;
  }
  // The core writes a fresh port file once the new host listens; an old one
  // would point the page at a dead port until then.
  if (const auto port_file = code_host_port_file(paths.home_dir)) {
    std::error_code ignored;
    std::filesystem::remove(*port_file, ignored);
  }
  auto child = start_core(*core, {"code-host", "--local-serve"});
  if (!child) {
    log->warn("core_sidecar: could not start offline local host: {}", child.error());
    return;
  }
  if (state->closed) {
    // Unlocked before stopping, so the grace wait does not hold up shutdown taking this slot.
    lock.unlock();
    (void)child->stop(state->stop_grace);
    return;
  }
  state->offline_host = std::move(*child);  // releases the ended one, if any
  log->info("core_sidecar: offline local code host starting");
}

void prefetch_models(const SidecarPaths& paths) {
  auto log = sidecar_logger();
  const auto core = find_core_binary(paths);
  if (!core) {
    log->info("core_sidecar: no bundled halvanth core; skipping model prefetch");
    return;
  }
  auto child = start_core(*core, {"models", "pull", "all"});
  if (!child) {
    log->warn("core_sidecar: could not start model prefetch: {}", child.error());
    return;
  }
  log->info("core_sidecar: prefetching on-device models in background");
  // Released so the pull runs on its own; shutdown never sees or stops it.
  child->release();
}

}  // namespace hx::sidecar
