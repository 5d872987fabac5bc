// The update flow's page commands in the command registry and its setup hook. The engine
// blocks on the network and the disk, so its bodies run on the blocking pool.
#include "shell/command_registry.h"
#include "shell/subsystem_hooks.h"
#include "shell/flow.h"

namespace hx::shell {
namespace {

Answer begin_body(const CallContext& call) { return updater_begin(call.app); }
Answer dismiss_body(const CallContext& call) { return updater_dismiss(call.app); }
Answer relaunch_body(const CallContext& call) { return updater_relaunch(call.app); }

}  // namespace

std::vector<CommandSpec> updater_commands() {
  return {
      {"updater_begin", {}, {}, Mode::Blocking, begin_body, {}},
      {"updater_dismiss", {}, {}, Mode::AtOnce, dismiss_body, {}},
      {"updater_relaunch", {}, {}, Mode::AtOnce, relaunch_body, {}},
  };
}

void start_update_check(hx::fw::AppHandle app) {
  app.spawn_blocking([app] { check_for_update(app); });
}

}  // namespace hx::shell
