// The core sidecar's page commands in the command registry, and its start-up hooks (owned by
// the sidecar's engineer).
//
// Binding API (lib/command_registry.h): each row is a CommandSpec
//   {name, {{"camelKey", ArgKind::Text | OptionalText | Boolean}, ...}, {state_type<T>()...},
//    mode, body, {}}
// Mode::AtOnce runs the body on the GTK main thread inside dispatch; Mode::Blocking runs it
// on the framework's blocking pool and answers when it ends (for bodies that wait for a
// child process: login_local_agent, start_local_agent). The registry checks the declared
// arguments (and that each declared state is managed) before the body runs:
//   call.args.text("folder"), call.args.optional_text("root"),
//   call.state<hx::sidecar::SidecarState>() (nullptr for an undeclared, unmanaged state),
//   call.app (the application handle: home_dir(), resource_dir(), ...).
// A body is `Answer(const CallContext&)`; Answer is hx::Result<nlohmann::json>: a value
// resolves the page's call (text -> JSON string, flag -> bool, nothing -> nullptr),
// hx::fail(text) rejects it. Replace `not_built` with the real bodies; keep names, keys,
// kinds and modes. The hooks at the end are called by setup and by the run loop.
#include "core_sidecar/sidecar_state.h"
#include "lib/command_registry.h"
#include "lib/subsystem_hooks.h"

namespace hx::shell {
namespace {

Answer not_built(const CallContext&) { return hx::fail(std::string(kNotAvailable)); }

}  // namespace

std::vector<CommandSpec> sidecar_commands() {
  const std::vector<std::type_index> sidecar = {state_type<hx::sidecar::SidecarState>()};
  return {
      {"stop_local_agent", {}, sidecar, Mode::AtOnce, not_built, {}},
      {"login_local_agent", {}, {}, Mode::Blocking, not_built, {}},
      {"start_local_agent", {{"root", ArgKind::OptionalText}}, sidecar, Mode::Blocking, not_built, {}},
      {"local_agent_status", {}, sidecar, Mode::AtOnce, not_built, {}},
      {"cmd_start_folder_host", {{"folder", ArgKind::Text}}, {}, Mode::AtOnce, not_built, {}},
  };
}

void start_sidecar_threads(hx::fw::AppHandle /*app*/) {}

void shutdown_sidecars(hx::fw::AppHandle /*app*/, hx::fw::RunEvent /*event*/) {}

}  // namespace hx::shell
