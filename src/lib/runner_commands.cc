// The runner's page commands in the command registry (owned by the runner's engineers).
//
// Binding API (lib/command_registry.h): each row is a CommandSpec
//   {name, {{"camelKey", ArgKind::Text | OptionalText | Boolean}, ...}, {state_type<T>()...},
//    Mode::Task, {}, task_body}
// The registry checks the declared arguments (and that each declared state is managed)
// before the body runs, so a body reads them without checks:
//   call.args.text("taskId"), call.args.optional_text("path"), call.args.boolean("approved"),
//   call.state<hx::runner::RunnerState>(), call.app (the application handle: emit, ...).
// A task body is a coroutine on the runtime, `asio::awaitable<Answer>(CallContext call)`,
// taking its CallContext by value; Answer is hx::Result<nlohmann::json>: a value resolves the
// page's call (text -> JSON string, nothing -> nullptr), hx::fail(text) rejects it.
// Replace `not_built` in a row with the real body; keep names, keys, kinds and modes.
#include "lib/command_registry.h"
#include "runner/state.h"

namespace hx::shell {
namespace {

boost::asio::awaitable<Answer> not_built(CallContext) { co_return hx::fail(std::string(kNotAvailable)); }

}  // namespace

std::vector<CommandSpec> runner_commands() {
  const std::vector<std::type_index> runner = {state_type<hx::runner::RunnerState>()};
  return {
      {"runner_connect",
       {{"url", ArgKind::Text}, {"token", ArgKind::Text}, {"userId", ArgKind::Text},
        {"runnerName", ArgKind::OptionalText}},
       runner, Mode::Task, {}, not_built},
      {"runner_approve", {{"taskId", ArgKind::Text}, {"approved", ArgKind::Boolean}}, runner,
       Mode::Task, {}, not_built},
      {"runner_set_root", {{"path", ArgKind::OptionalText}}, runner, Mode::Task, {}, not_built},
      {"runner_get_root", {}, runner, Mode::Task, {}, not_built},
      {"runner_set_mode", {{"mode", ArgKind::Text}}, runner, Mode::Task, {}, not_built},
      {"runner_get_mode", {}, runner, Mode::Task, {}, not_built},
      {"runner_kill_task", {{"taskId", ArgKind::Text}}, runner, Mode::Task, {}, not_built},
      {"runner_disconnect", {}, runner, Mode::Task, {}, not_built},
  };
}

}  // namespace hx::shell
