#pragma once
// The children started from the core executable, owned until exit. Each slot
// has its own lock, held for one step; no two slot locks are ever held at once.
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/process.h"

namespace hx::sidecar {

struct SidecarState {
  // One per folder host, in start order; emptied only at exit.
  std::mutex folder_hosts_mutex;
  std::vector<platform::Child> folder_hosts;

  // The local agent.
  std::mutex agent_mutex;
  std::optional<platform::Child> agent;

  // The offline local code host.
  std::mutex offline_host_mutex;
  std::optional<platform::Child> offline_host;

  // Serialises every start and stop of the local agent (from the check to the
  // store), so two overlapping starts never leave an agent nothing can stop.
  // The sign-in probe runs before it is taken, so a stop never waits for a
  // probe; the status query never takes it; inside it `agent_mutex` is taken
  // only for single steps.
  std::mutex agent_start_mutex;

  // Set when the children are stopped for exit or restart: a start that ends
  // after that stops its child instead of storing it, so nothing outlives us.
  std::atomic<bool> closed{false};

  // How long a stop waits after SIGTERM before SIGKILL.
  std::chrono::milliseconds stop_grace = platform::kStopGrace;
};

// Puts a started agent into the slot, releasing (not stopping) a handle that
// is still there. After exit began the child is stopped instead: false.
bool store_agent(SidecarState& state, platform::Child child);

// True when the agent slot holds a child that still runs. A child that has
// ended, or whose status cannot be read, is taken out and released (not
// killed), and the answer is false.
bool local_agent_running(SidecarState& state);

}  // namespace hx::sidecar
