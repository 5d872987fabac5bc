/*
 * Page commands each read or replace one piece of shared runner state under its lock, or hand off
 * to the approval, kill or connection code, and changes of mode and root are written to the audit
 * log.
 */
#include "runner/page_commands.h"

#include <filesystem>

#include "runner/approval.h"
#include "runner/audit.h"
#include "runner/connection.h"
#include "runner/handlers.h"

namespace hx::runner {

asio::awaitable<std::string> runner_get_mode(std::shared_ptr<RunnerState> state) {
  co_return co_await state->mode.copy();
}

asio::awaitable<hx::Result<std::string>> runner_set_mode(std::shared_ptr<RunnerState> state,
                                                         std::string mode) {
  // The comparison is exact, so "Auto" fails and neither the mode nor the audit log is touched.
  if (mode != "auto" && mode != "free" && mode != "approve") co_return hx::fail("invalid mode");
  audit("set_mode", "-", mode);
  auto held = co_await state->mode.lock();
  *held = mode;
  co_return mode;
}

asio::awaitable<std::string> runner_get_root(std::shared_ptr<RunnerState> state) {
  auto root = co_await state->root.copy();
  co_return root ? root->string() : std::string();
}

asio::awaitable<hx::Result<std::string>> runner_set_root(std::shared_ptr<RunnerState> state,
                                                         std::optional<std::string> path) {
  // The root lock is held across the directory check, so no other writer can change the folder
  // between the check and the store.
  auto root = co_await state->root.lock();
  if (!path || path->empty()) {
    root->reset();
    co_return std::string();
  }
  std::error_code ec;
  // A NUL would make the folder tested another than the one kept.
  if (path->find('\0') != std::string::npos || !std::filesystem::is_directory(*path, ec) || ec) {
    co_return hx::fail("Not a directory");
  }
  audit("set_root", "-", *path);
  *root = std::filesystem::path(*path);
  co_return *path;
}

asio::awaitable<void> runner_approve(std::shared_ptr<RunnerState> state, std::string task_id, bool approved) {
  co_await decide_approval(std::move(state), std::move(task_id), approved);
}

asio::awaitable<void> runner_disconnect(std::shared_ptr<RunnerState> state, PageEmitter emit) {
  {
    // The current client is retired under the client slot's lock, and the disconnected status is
    // sent before that lock is released.
    auto slot = co_await state->client.lock();
    retire_current_client(*state, *slot);
    emit_runner_status(emit, nlohmann::json{{"connected", false}});
  }
}

asio::awaitable<void> runner_kill_task(std::shared_ptr<RunnerState> state, std::string task_id) {
  co_await kill_task(std::move(state), std::move(task_id));
}

bool runner_status(const RunnerState& state) { return state.connected.load(); }

}  // namespace hx::runner
