// The update flow's page commands in the command registry and its setup hook (placeholders
// until the update flow is built).
//
// Binding API (lib/command_registry.h): rows are CommandSpec values as in runner_commands.cc
// (Mode::Task with an `asio::awaitable<Answer>(CallContext)` body) and sidecar_commands.cc
// (Mode::AtOnce with an `Answer(const CallContext&)` body on the GTK main thread).
#include "lib/command_registry.h"
#include "lib/subsystem_hooks.h"

namespace hx::shell {
namespace {

Answer not_built(const CallContext&) { return hx::fail(std::string(kNotAvailable)); }
boost::asio::awaitable<Answer> not_built_task(CallContext) { co_return hx::fail(std::string(kNotAvailable)); }

}  // namespace

std::vector<CommandSpec> updater_commands() {
  return {
      {"updater_begin", {}, {}, Mode::Task, {}, not_built_task},
      {"updater_dismiss", {}, {}, Mode::AtOnce, not_built, {}},
      {"updater_relaunch", {}, {}, Mode::AtOnce, not_built, {}},
  };
}

void start_update_check(hx::fw::AppHandle /*app*/) {}

}  // namespace hx::shell
