#pragma once
// The page's five sidecar commands as plain functions. The blocking ones
// (start_local_agent waits for the sign-in probe, login_local_agent for the
// whole sign-in, stop_local_agent for a stop) must run off the GTK loop and
// off the asynchronous runtime; the caller answers the page when they return.
#include <optional>
#include <string>

#include "core_sidecar/core_binary.h"
#include "core_sidecar/sidecar_state.h"
#include "platform/result.h"

namespace hx::sidecar {

inline constexpr const char* kAgentRunning = "running";
inline constexpr const char* kLoginRequired = "login_required";
inline constexpr const char* kSignInOk = "ok";
inline constexpr const char* kCoreNotFound = "halvanth core binary not found";
inline constexpr const char* kSignInIncomplete = "sign-in did not complete";
inline constexpr const char* kLoopbackHost = "127.0.0.1";

// "running" when an agent runs or was started; "login_required" when the core
// reports no signed-in user. Root: "--cwd root" when given and not empty.
Result<std::string> start_local_agent(SidecarState& state, const SidecarPaths& paths,
                                      const std::optional<std::string>& root);

// Stops the agent and its group if one runs (waits for it); the page gets null.
void stop_local_agent(SidecarState& state);

// Whether the local agent runs; never waits for a start in progress.
bool local_agent_status(SidecarState& state);

// Runs the core's interactive sign-in with our standard streams and waits,
// with no time limit: "ok" on exit code 0.
Result<std::string> login_local_agent(const SidecarPaths& paths);

// Starts a code host serving `folder` on a free loopback port and answers
// "http://127.0.0.1:{port}", or the empty text when none could be started.
// A null state (not registered) also gives the empty text.
std::string cmd_start_folder_host(SidecarState* state, const SidecarPaths& paths, const std::string& folder);

}  // namespace hx::sidecar
