#pragma once
// Task results and their delivery: most tasks answer through send_result, which keeps the result
// in the outbox until the service acknowledges it and sends it again after every reconnection.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "runner/state.h"

namespace hx::runner {

// {task_id, stdout, stderr, exit_code (null when none), files}; a task adds its own keys after.
nlohmann::json task_result(const std::string& task_id, std::string stdout_text, std::string stderr_text,
                           std::optional<std::int64_t> exit_code,
                           nlohmann::json files = nlohmann::json::array());
// {task_id, error, stdout "", stderr "", exit_code null, files []}.
nlohmann::json error_result(const std::string& task_id, const std::string& message);

// The "runner.result" payload {task_id, b64}: the compact JSON text ("{}" if it cannot be
// written) in standard padded Base64. With a `max_message` (the service's limit on one
// message, 0 for none) the result's output texts are cut to fit it (see result_cut.h).
nlohmann::json result_payload(const std::string& task_id, const nlohmann::json& result,
                              std::size_t max_message = 0);

// The "runner.result" frame of that payload, the text encode_event_frame writes for it,
// written straight from the result's text: a command's result holds its whole output.
std::string result_frame(const std::string& task_id, const nlohmann::json& result,
                         std::size_t max_message = 0);

// Puts the result into the outbox, then emits "runner.result"; never fails towards the caller.
asio::awaitable<void> send_result(std::shared_ptr<RunnerState> state, Link link, nlohmann::json result);
// Emits `payload` itself as "runner.result", outside the outbox (fs.read_bytes/fs.write_bytes).
asio::awaitable<void> send_direct_result(Link link, nlohmann::json payload);
// Emits one event and ignores a failure (progress, approval requests, browse and terminal
// replies).
asio::awaitable<void> emit_quietly(const hx::sio::Client& client, std::string event, nlohmann::json payload);

// "runner.result_ack" {task_id}: the entry leaves the outbox.
asio::awaitable<void> handle_result_ack(std::shared_ptr<RunnerState> state, Link link,
                                        nlohmann::json request);
// After every connection: every unacknowledged result of this account, oldest first.
asio::awaitable<void> resend_outbox(std::shared_ptr<RunnerState> state, Link link);

}  // namespace hx::runner
