#pragma once
// The three jobs the application starts at launch, each on a thread of its own:
// the local agent (when the core reports a signed-in user), the offline local
// code host, and the background pre-fetch of the on-device models. Each logs
// its outcome and returns nothing. A null state means the sidecar state is not
// registered: the job does what it can without it.
#include <memory>

#include "core_sidecar/core_binary.h"
#include "core_sidecar/sidecar_state.h"

namespace hx::sidecar {

void autostart_local_agent(const SidecarPaths& paths, const std::shared_ptr<SidecarState>& state);

// Unless the offline host still runs: deletes a stale port file, then starts
// "code-host --local-serve" into the offline slot.
void start_offline_code_host(const SidecarPaths& paths, const std::shared_ptr<SidecarState>& state);

// Starts "models pull all" and lets it run on its own (released at once, not
// stopped at exit).
void prefetch_models(const SidecarPaths& paths);

}  // namespace hx::sidecar
