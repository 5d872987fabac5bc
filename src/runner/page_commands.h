#pragma once
// Bodies of the runner's page commands (the shell's registry calls them as tasks). runner_connect
// lives in runner/connection.h.
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "platform/result.h"
#include "runner/state.h"

namespace hx::runner {

asio::awaitable<std::string> runner_get_mode(std::shared_ptr<RunnerState> state);
// "invalid mode" unless "approve", "auto" or "free" exactly.
asio::awaitable<hx::Result<std::string>> runner_set_mode(std::shared_ptr<RunnerState> state,
                                                         std::string mode);
// The empty text when no folder is chosen.
asio::awaitable<std::string> runner_get_root(std::shared_ptr<RunnerState> state);
// None or empty clears the folder; a path that is no directory fails with "Not a directory".
asio::awaitable<hx::Result<std::string>> runner_set_root(std::shared_ptr<RunnerState> state,
                                                         std::optional<std::string> path);
asio::awaitable<void> runner_approve(std::shared_ptr<RunnerState> state, std::string task_id, bool approved);
// Ends the connection for good (no reconnection) and reports {"connected": false}.
asio::awaitable<void> runner_disconnect(std::shared_ptr<RunnerState> state, PageEmitter emit);
asio::awaitable<void> runner_kill_task(std::shared_ptr<RunnerState> state, std::string task_id);
// runner_status is the connected flag, read without a lock.
bool runner_status(const RunnerState& state);

}  // namespace hx::runner
