/*
 * Guards the agent slot: every read and store happens under agent_mutex, and a store after exit
 * began stops the child instead.
 */
#include "core_sidecar/sidecar_state.h"

namespace hx::sidecar {

bool local_agent_running(SidecarState& state) {
  std::lock_guard lock(state.agent_mutex);
  if (!state.agent) return false;
  auto status = state.agent->try_wait();
  // Running only when the status was read and holds no exit code; a failed read falls through to
  // release.
  if (status && !status->has_value()) return true;
  state.agent->release();
  state.agent.reset();
  return false;
}

bool store_agent(SidecarState& state, platform::Child child) {
  {
    std::lock_guard lock(state.agent_mutex);
    if (!state.closed) {
      state.agent = std::move(child);
      return true;
    }
  }
  (void)child.stop(state.stop_grace);
  return false;
}

}  // namespace hx::sidecar
