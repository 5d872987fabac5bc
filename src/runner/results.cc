/*
 * Builds task results and delivers them as "runner.result" events whose payload carries the
 * result's JSON text in Base64. text_budget turns the service's message limit into a limit on that
 * text, which result_text_within meets by cutting output, and result_frame writes the frame
 * directly. send_result records the result in the outbox before emitting, handle_result_ack
 * removes it, and resend_outbox emits what is left, each holding the outbox lock only briefly and
 * never while sending.
 */
#include "runner/results.h"

#include "platform/base64.h"
#include "runner/event_names.h"
#include "runner/request.h"
#include "runner/result_cut.h"
#include "socketio/json_text.h"
#include "socketio/packet.h"

namespace hx::runner {

nlohmann::json task_result(const std::string& task_id, std::string stdout_text, std::string stderr_text,
                           std::optional<std::int64_t> exit_code, nlohmann::json files) {
  nlohmann::json result = nlohmann::json::object();
  result["task_id"] = task_id;
  result["stdout"] = std::move(stdout_text);
  result["stderr"] = std::move(stderr_text);
  result["exit_code"] = exit_code ? nlohmann::json(*exit_code) : nlohmann::json(nullptr);
  result["files"] = std::move(files);
  return result;
}

nlohmann::json error_result(const std::string& task_id, const std::string& message) {
  auto result = task_result(task_id, "", "", std::nullopt);
  result["error"] = message;
  return result;
}

namespace {

// The longest JSON text whose "runner.result" message stays within `max_message` bytes.
std::size_t text_budget(const std::string& task_id, std::size_t max_message) {
  // A limit of 0 means none, so the text is never cut.
  if (max_message == 0) return SIZE_MAX;
  const std::size_t frame =
      hx::sio::encode_event_frame(RESULT_EVENT, {{"b64", ""}, {"task_id", task_id}}).size();
  // The frame with an empty b64 is the fixed cost; a limit no larger than it leaves no room, and
  // the text is cut as far as it can be.
  if (max_message <= frame) return 0;
  // With a limit of 1000 and a 60-byte frame: 940 / 4 * 3 = 705 bytes, which Base64 writes as
  // exactly 940 characters.
  return (max_message - frame) / 4 * 3;  // Base64 writes 4 characters for every 3 bytes
}

}  // namespace

nlohmann::json result_payload(const std::string& task_id, const nlohmann::json& result,
                              std::size_t max_message) {
  const std::string text = result_text_within(result, text_budget(task_id, max_message));
  nlohmann::json payload = nlohmann::json::object();
  payload["b64"] = hx::base64_encode(text);
  payload["task_id"] = task_id;
  return payload;
}

std::string result_frame(const std::string& task_id, const nlohmann::json& result, std::size_t max_message) {
  const std::string text = result_text_within(result, text_budget(task_id, max_message));
  std::string frame;
  // Adding 2 rounds the Base64 length up, so 10 bytes reserve 16 characters; the 64 covers the
  // fixed parts.
  frame.reserve(64 + task_id.size() + (text.size() + 2) / 3 * 4);
  frame += R"(42[")";
  frame += RESULT_EVENT;
  frame += R"(",{"b64":")";
  // Base64 needs no escaping inside a JSON string.
  hx::base64_append(frame, text);
  frame += R"(","task_id":)";
  hx::sio::append_json(frame, nlohmann::json(task_id));
  frame += "}]";
  return frame;
}

namespace {

// Emits a frame from result_frame and ignores a failure: the outbox owns re-delivery.
asio::awaitable<void> emit_result_frame(const hx::sio::Client& client, std::string frame) {
  hx::sio::Client handle = client;
  std::vector<std::string> frames;
  frames.push_back(std::move(frame));
  (void)co_await handle.emit_frames(std::move(frames));
}

}  // namespace

asio::awaitable<void> emit_quietly(const hx::sio::Client& client, std::string event, nlohmann::json payload) {
  hx::sio::Client handle = client;
  auto sent = co_await handle.emit(std::move(event), std::move(payload));
  (void)sent;  // the caller goes on either way; the outbox owns re-delivery
}

asio::awaitable<void> send_result(std::shared_ptr<RunnerState> state, Link link, nlohmann::json result) {
  const std::string task_id = task_id_of(result);
  // The frame is built before the result is moved into the outbox, which leaves `result`
  // moved-from.
  auto frame = result_frame(task_id, result, link.client.max_payload());
  {
    // The lock ends with this block, before the emit, so no send waits while the outbox is held.
    auto outbox = co_await state->outbox.lock();
    // Results of an account that runner_connect has left are never kept for the next one.
    if (outbox->account == link.account) outbox->insert(task_id, std::move(result));
  }
  // The frame goes out even when the account check kept the result out of the outbox.
  co_await emit_result_frame(link.client, std::move(frame));
}

asio::awaitable<void> send_direct_result(Link link, nlohmann::json payload) {
  co_await emit_quietly(link.client, RESULT_EVENT, std::move(payload));
}

asio::awaitable<void> handle_result_ack(std::shared_ptr<RunnerState> state, Link, nlohmann::json request) {
  auto task_id = opt_text(request, "task_id");
  // A request without a string task_id is ignored.
  if (!task_id) co_return;
  auto outbox = co_await state->outbox.lock();
  outbox->remove(*task_id);
}

asio::awaitable<void> resend_outbox(std::shared_ptr<RunnerState> state, Link link) {
  std::vector<std::pair<std::string, nlohmann::json>> entries;
  {
    auto outbox = co_await state->outbox.lock();
    // An outbox kept for another account is not sent on this link.
    if (outbox->account != link.account) co_return;
    // The entries are taken under the lock so that the sends below run after it is released.
    entries = outbox->entries();
  }
  for (auto& [task_id, result] : entries) {
    // Each frame is rebuilt with the current client's max_payload, so the cut follows the limit of
    // this connection.
    co_await emit_result_frame(link.client, result_frame(task_id, result, link.client.max_payload()));
  }
}

}  // namespace hx::runner
