// The core sidecar's page commands in the command registry, and its start-up hooks (owned by
// the sidecar's engineer).
//
// Binding API (framework/commands.h, through shell/command_registry.h): each row is a CommandSpec
//   {name, {{"camelKey", ArgKind::Text | OptionalText | Boolean}, ...}, {state_type<T>()...},
//    mode, body, {}}
// Mode::AtOnce runs the body on the GTK main thread inside dispatch; Mode::Blocking runs it
// on the framework's blocking pool and answers when it ends (for bodies that wait for a
// child process: start_local_agent); Mode::OwnThread gives a body that waits for the user
// (login_local_agent) a thread of its own. The registry checks the declared
// arguments (and that each declared state is managed) before the body runs:
//   call.args.text("folder"), call.args.optional_text("root"),
//   call.state<hx::sidecar::SidecarState>() (nullptr for an undeclared, unmanaged state),
//   call.app (the application handle: home_dir(), resource_dir(), ...).
// A body is `Answer(const CallContext&)`; Answer is hx::Result<nlohmann::json>: a value
// resolves the page's call (text -> JSON string, flag -> bool, nothing -> nullptr),
// hx::fail(text) rejects it. Names, keys and kinds are the page's contract. The hooks at the
// end are called by setup and by the run loop.
#include <thread>

#include "core_sidecar/commands.h"
#include "core_sidecar/shutdown.h"
#include "core_sidecar/sidecar_state.h"
#include "core_sidecar/startup.h"
#include "shell/command_registry.h"
#include "shell/subsystem_hooks.h"

namespace hx::shell {
namespace {

using hx::sidecar::SidecarState;

hx::sidecar::SidecarPaths sidecar_paths(const hx::fw::AppHandle& app) {
  return {app.resource_dir(), app.home_dir()};
}

Answer text_answer(hx::Result<std::string> result) {
  if (!result) return hx::fail(result.error());
  return nlohmann::json(*result);
}

// Blocking: waits for the sign-in probe.
Answer start_local_agent(const CallContext& call) {
  return text_answer(hx::sidecar::start_local_agent(*call.state<SidecarState>(), sidecar_paths(call.app),
                                                    call.args.optional_text("root")));
}

// Blocking: waits for the agent's stop.
Answer stop_local_agent(const CallContext& call) {
  hx::sidecar::stop_local_agent(*call.state<SidecarState>());
  return nlohmann::json(nullptr);
}

Answer local_agent_status(const CallContext& call) {
  return nlohmann::json(hx::sidecar::local_agent_status(*call.state<SidecarState>()));
}

// On a thread of its own: waits for the whole sign-in, as long as the user takes.
Answer login_local_agent(const CallContext& call) {
  return text_answer(hx::sidecar::login_local_agent(sidecar_paths(call.app)));
}

// Undeclared state: absent when not registered, and the answer is then "".
Answer cmd_start_folder_host(const CallContext& call) {
  const auto state = call.state<SidecarState>();
  return nlohmann::json(
      hx::sidecar::cmd_start_folder_host(state.get(), sidecar_paths(call.app), call.args.text("folder")));
}

}  // namespace

std::vector<CommandSpec> sidecar_commands() {
  const std::vector<std::type_index> sidecar = {state_type<SidecarState>()};
  return {
      {"stop_local_agent", {}, sidecar, Mode::Blocking, stop_local_agent, {}},
      {"login_local_agent", {}, {}, Mode::OwnThread, login_local_agent, {}},
      {"start_local_agent",
       {{"root", ArgKind::OptionalText}},
       sidecar,
       Mode::Blocking,
       start_local_agent,
       {}},
      {"local_agent_status", {}, sidecar, Mode::AtOnce, local_agent_status, {}},
      {"cmd_start_folder_host", {{"folder", ArgKind::Text}}, {}, Mode::AtOnce, cmd_start_folder_host, {}},
  };
}

void start_sidecar_threads(hx::fw::AppHandle app) {
  // Plain threads, not joined: each runs its job once and ends.
  std::thread([app] {
    hx::sidecar::autostart_local_agent(sidecar_paths(app), app.state<SidecarState>());
  }).detach();
  std::thread([app] {
    hx::sidecar::start_offline_code_host(sidecar_paths(app), app.state<SidecarState>());
  }).detach();
  std::thread([app] { hx::sidecar::prefetch_models(sidecar_paths(app)); }).detach();
}

void shutdown_sidecars(hx::fw::AppHandle app, hx::fw::RunEvent event) {
  // SIGTERM, SIGINT and SIGHUP arrive here too, and so does a restart: the
  // framework turns each into the exit request before the process ends or is
  // replaced, so no recorded child outlives us.
  if (event != hx::fw::RunEvent::ExitRequested) return;
  hx::sidecar::shutdown_sidecars(app.state<SidecarState>().get());
}

}  // namespace hx::shell
