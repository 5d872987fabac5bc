// "runner.run_command": a shell command in the project folder or a temporary workspace.
#include "runner/approval.h"
#include "runner/audit.h"
#include "runner/blocking.h"
#include "runner/child.h"
#include "runner/handlers.h"
#include "runner/paths.h"
#include "runner/request.h"
#include "runner/results.h"

namespace hx::runner {

namespace {

// The shell every command text is handed to, as one argument after "-c".
constexpr const char* COMMAND_SHELL = "/bin/sh";

constexpr GatedTask RUN_COMMAND{GateKind::command, "run_command", "The command was not approved."};

// True when the text is nothing but Unicode white space (normalisation turns each such
// character into one plain space).
bool blank(const std::string& text) {
  return normalize_command(text).find_first_not_of(' ') == std::string::npos;
}

asio::awaitable<nlohmann::json> run_command(std::shared_ptr<RunnerState> state, Link link,
                                            nlohmann::json request) {
  const std::string task_id = task_id_of(request);
  const std::string command = text(request, "command");
  const std::uint32_t timeout = read_timeout_secs(request);
  const bool network = flag(request, "network");
  if (blank(command)) co_return error_result(task_id, "empty command");

  std::optional<std::filesystem::path> workspace;
  auto folder = co_await project_root(state);
  if (!folder) {
    auto made = co_await run_blocking([] { return make_workspace(); });
    if (!made) co_return error_result(task_id, "could not create workspace: " + made.error());
    workspace = *made;
    folder = *made;
  }
  if (network) audit("run_command.network", task_id, command);

  nlohmann::json result;
  auto child = start_task_child(COMMAND_SHELL, {"-c", command}, folder);
  if (!child) {
    result = error_result(task_id, "could not start shell: " + child.error());
  } else {
    ChildOutcome outcome =
        co_await supervise_task(state, link, task_id, *child, timeout, "run_command.start", command);
    if (outcome.timed_out) {
      audit("run_command.timeout", task_id, command);
      result = error_result(task_id, "timed out");
    } else {
      audit("run_command.done", task_id, exit_detail(outcome.exit_code));
      result = task_result(task_id, std::move(outcome.stdout_text), std::move(outcome.stderr_text),
                           outcome.exit_code);
    }
  }
  // Files the command left in its workspace go before the answer does.
  // By reference: an owning capture is destroyed twice on its way through run_blocking.
  if (workspace) co_await run_blocking([&workspace] { remove_workspace(*workspace); });
  co_return result;
}

}  // namespace

asio::awaitable<void> handle_run_command(std::shared_ptr<RunnerState> state, Link link,
                                         nlohmann::json request) {
  if (request.is_null()) co_return;
  co_await run_task_on_strand(state, link,
                              run_gated_task(state, link, std::move(request), RUN_COMMAND, run_command));
}

}  // namespace hx::runner
