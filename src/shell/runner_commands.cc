// The runner's page commands in the command registry (owned by the runner's engineers).
//
// Binding API (framework/commands.h, through shell/command_registry.h): each row is a CommandSpec
//   {name, {{"camelKey", ArgKind::Text | OptionalText | Boolean}, ...}, {state_type<T>()...},
//    Mode::Task, {}, task_body}
// The registry checks the declared arguments (and that each declared state is managed)
// before the body runs, so a body reads them without checks:
//   call.args.text("taskId"), call.args.optional_text("path"), call.args.boolean("approved"),
//   call.state<hx::runner::RunnerState>(), call.app (the application handle: emit, ...).
// A task body is a coroutine on the runtime, `asio::awaitable<Answer>(CallContext call)`,
// taking its CallContext by value; Answer is hx::Result<nlohmann::json>: a value resolves the
// page's call (text -> JSON string, nothing -> nullptr), hx::fail(text) rejects it.
#include "shell/command_registry.h"
#include "runner/page_commands.h"
#include "runner/connection.h"
#include "runner/state.h"

namespace hx::shell {
namespace {

using hx::runner::RunnerState;

// "runner-status" and every other runner page event go to every page.
hx::runner::PageEmitter page_emitter(hx::fw::AppHandle app) {
  return [app](const std::string& event, const nlohmann::json& payload) { app.emit(event, payload); };
}

Answer text_answer(hx::Result<std::string> result) {
  if (!result) return hx::fail(std::move(result.error()));
  return nlohmann::json(std::move(*result));
}

boost::asio::awaitable<Answer> connect_body(CallContext call) {
  hx::runner::ConnectArgs args{call.args.text("url"), call.args.text("token"), call.args.text("userId"),
                               call.args.optional_text("runnerName")};
  auto id =
      co_await hx::runner::runner_connect(call.state<RunnerState>(), std::move(args), page_emitter(call.app));
  co_return text_answer(std::move(id));
}

boost::asio::awaitable<Answer> approve_body(CallContext call) {
  co_await hx::runner::runner_approve(call.state<RunnerState>(), call.args.text("taskId"),
                                      call.args.boolean("approved"));
  co_return nlohmann::json(nullptr);
}

boost::asio::awaitable<Answer> set_root_body(CallContext call) {
  auto root =
      co_await hx::runner::runner_set_root(call.state<RunnerState>(), call.args.optional_text("path"));
  co_return text_answer(std::move(root));
}

boost::asio::awaitable<Answer> get_root_body(CallContext call) {
  co_return nlohmann::json(co_await hx::runner::runner_get_root(call.state<RunnerState>()));
}

boost::asio::awaitable<Answer> set_mode_body(CallContext call) {
  auto mode = co_await hx::runner::runner_set_mode(call.state<RunnerState>(), call.args.text("mode"));
  co_return text_answer(std::move(mode));
}

boost::asio::awaitable<Answer> get_mode_body(CallContext call) {
  co_return nlohmann::json(co_await hx::runner::runner_get_mode(call.state<RunnerState>()));
}

boost::asio::awaitable<Answer> disconnect_body(CallContext call) {
  co_await hx::runner::runner_disconnect(call.state<RunnerState>(), page_emitter(call.app));
  co_return nlohmann::json(nullptr);
}

// Ends the task's process tree when it is running; null either way.
boost::asio::awaitable<Answer> kill_task_body(CallContext call) {
  co_await hx::runner::runner_kill_task(call.state<hx::runner::RunnerState>(), call.args.text("taskId"));
  co_return nlohmann::json(nullptr);
}

}  // namespace

std::vector<CommandSpec> runner_commands() {
  const std::vector<std::type_index> runner = {state_type<hx::runner::RunnerState>()};
  return {
      {"runner_connect",
       {{"url", ArgKind::Text},
        {"token", ArgKind::Text},
        {"userId", ArgKind::Text},
        {"runnerName", ArgKind::OptionalText}},
       runner,
       Mode::Task,
       {},
       connect_body},
      {"runner_approve",
       {{"taskId", ArgKind::Text}, {"approved", ArgKind::Boolean}},
       runner,
       Mode::Task,
       {},
       approve_body},
      {"runner_set_root", {{"path", ArgKind::OptionalText}}, runner, Mode::Task, {}, set_root_body},
      {"runner_get_root", {}, runner, Mode::Task, {}, get_root_body},
      {"runner_set_mode", {{"mode", ArgKind::Text}}, runner, Mode::Task, {}, set_mode_body},
      {"runner_get_mode", {}, runner, Mode::Task, {}, get_mode_body},
      {"runner_kill_task", {{"taskId", ArgKind::Text}}, runner, Mode::Task, {}, kill_task_body},
      {"runner_disconnect", {}, runner, Mode::Task, {}, disconnect_body},
  };
}

}  // namespace hx::shell
