/*
 * Backs the sidecar commands with SidecarState: the local agent lives in one slot guarded by
 * agent_mutex, while agent_start_mutex serialises starts and stops so a stop cannot interleave
 * with a start that is storing a child. Sign-in runs the core in the foreground and waits for it
 * to exit. Each folder host is a separate child, appended to folder_hosts unless the state has
 * been closed.
 */
#include "core_sidecar/commands.h"

#include <fmt/format.h>

#include "core_sidecar/log.h"
#include "platform/loopback_port.h"

namespace hx::sidecar {

Result<std::string> start_local_agent(SidecarState& state, const SidecarPaths& paths,
                                      const std::optional<std::string>& root) {
  // A running agent answers at once, without spawning the sign-in probe.
  if (local_agent_running(state)) return kAgentRunning;
  const auto core = find_core_binary(paths);
  if (!core) return fail(kCoreNotFound);
  // The probe runs outside the start lock, so a stop never waits for it; the
  // check is made again under the lock.
  if (!core_signed_in(*core)) return kLoginRequired;
  std::lock_guard start(state.agent_start_mutex);
  // Checked again because another start may have stored an agent while this one was probing.
  if (local_agent_running(state)) return kAgentRunning;
  std::vector<std::string> args{"code-host"};
  if (root && !root->empty()) {
    args.push_back("--cwd");
    args.push_back(*root);
  }
  auto child = start_core(*core, std::move(args));
  if (!child) return fail("could not start local agent: " + child.error());
  // A refused store is reported as the application exiting rather than as a spawn failure.
  if (!store_agent(state, std::move(*child))) {
    return fail("could not start local agent: the application is exiting");
  }
  return kAgentRunning;
}

void stop_local_agent(SidecarState& state) {
  std::lock_guard start(state.agent_start_mutex);
  std::optional<platform::Child> child;
  {
    std::lock_guard lock(state.agent_mutex);
    // Swapping under the short slot lock empties the slot at once, so status queries see no agent
    // while the stop is still running.
    child.swap(state.agent);
  }
  // Stopped outside the slot lock so a status query never waits for it; the
  // start lock keeps a new start from overlapping the stop.
  if (child) (void)child->stop(state.stop_grace);
}

bool local_agent_status(SidecarState& state) { return local_agent_running(state); }

Result<std::string> login_local_agent(const SidecarPaths& paths) {
  const auto core = find_core_binary(paths);
  if (!core) return fail(kCoreNotFound);
  // Both streams are inherited so the user can interact with the sign-in; start_core therefore
  // keeps this child in our process group.
  auto child = start_core(*core, {"login"}, platform::Stdio::inherit, platform::Stdio::inherit);
  if (!child) return fail("could not start sign-in: " + child.error());
  auto status = child->wait();
  if (!status) return fail("could not start sign-in: " + status.error());
  if (!status->success()) return fail(kSignInIncomplete);
  return kSignInOk;
}

std::string cmd_start_folder_host(SidecarState* state, const SidecarPaths& paths, const std::string& folder) {
  const auto core = find_core_binary(paths);
  if (!core) return {};
  const auto port = platform::free_loopback_port();
  if (!port) return {};
  // A null state is only checked after a free port is found, and it still yields the empty text.
  if (!state) return {};
  auto child =
      start_core(*core, {"code-host", "--local-serve", "--cwd", folder, "--port", std::to_string(*port)});
  auto log = sidecar_logger();
  if (!child) {
    log->warn("core_sidecar: could not start folder host: {}", child.error());
    return {};
  }
  {
    std::lock_guard lock(state->folder_hosts_mutex);
    if (!state->closed) {
      state->folder_hosts.push_back(std::move(*child));
    }
  }
  // A handle that was moved into folder_hosts should no longer be valid here; one that is still
  // valid was not stored because the state was closed, so it is stopped instead of being left
  // running.
  if (child->valid()) {  // not stored: exit has begun
    (void)child->stop(state->stop_grace);
    return {};
  }
  log->info("core_sidecar: folder host on {}:{} for {}", kLoopbackHost, *port, folder);
  return fmt::format("http://{}:{}", kLoopbackHost, *port);
}

}  // namespace hx::sidecar
