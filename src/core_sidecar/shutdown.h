#pragma once
// Stopping every recorded child: at the exit request (also reached from
// SIGTERM, SIGINT and SIGHUP) and before the application restarts itself.
#include <sys/types.h>

#include <vector>

#include "core_sidecar/sidecar_state.h"

namespace hx::sidecar {

// Takes the agent, then the offline host, then every folder host in start
// order out of their slots (one lock at a time), sends SIGTERM to all their
// process groups in that order, waits one shared grace, sends SIGKILL to the
// groups (grandchildren included) and waits for each. Later starts stop their
// child instead of storing it. Answers the stopped pids in stop order. Null
// state: nothing.
std::vector<pid_t> shutdown_sidecars(SidecarState* state);

}  // namespace hx::sidecar
