/*
 * Empties every recorded child slot, one slot lock at a time, then stops all the children together
 * outside any lock and reports their pids in stop order.
 */
#include "core_sidecar/shutdown.h"

namespace hx::sidecar {

std::vector<pid_t> shutdown_sidecars(SidecarState* state) {
  if (!state) return {};
  // Set before the slots are emptied, so a start that finishes meanwhile stops its own child
  // instead of storing it.
  state->closed = true;
  std::vector<platform::Child> children;
  {
    std::lock_guard lock(state->agent_mutex);
    if (state->agent) children.push_back(std::move(*state->agent));
    state->agent.reset();
  }
  {
    std::lock_guard lock(state->offline_host_mutex);
    if (state->offline_host) children.push_back(std::move(*state->offline_host));
    state->offline_host.reset();
  }
  {
    std::lock_guard lock(state->folder_hosts_mutex);
    for (auto& host : state->folder_hosts) children.push_back(std::move(host));
    state->folder_hosts.clear();
  }
  std::vector<pid_t> order;
  std::vector<platform::Child*> targets;
  for (auto& child : children) {
    // Invalid handles are skipped, so they are neither stopped nor reported.
    if (!child.valid()) continue;
    order.push_back(child.pid());
    targets.push_back(&child);
  }
  platform::stop_all(targets, state->stop_grace);
  return order;
}

}  // namespace hx::sidecar
