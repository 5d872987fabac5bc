/*
 * Decides whether a gated task may run and, when the user must be asked, waits for the answer.
 * approval_gate refuses catastrophic text outright, passes everything in free mode and non-risky,
 * non-network requests in auto mode. Otherwise request_approval stores an ApprovalSender under the
 * task id in the shared pending_approvals map, emits the request and races a reply against the
 * timeout. decide_approval, reached from the approve event, takes that sender out of the map and
 * sends the answer through the slot's one-value channel.
 */
#include "runner/approval.h"

#include <array>
#include <string_view>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "runner/audit.h"
#include "runner/event_names.h"
#include "runner/paths.h"
#include "runner/request.h"
#include "runner/results.h"
#include "runner/text_case.h"
#include "runner/utf8_text.h"

namespace hx::runner {

namespace {

// Tested on the white-space-normalised, lower-cased text, in this order.
constexpr std::array<std::string_view, 10> CATASTROPHIC_PATTERNS = {
    "rm -rf /", "rm -rf ~",  "rm -rf /*", "mkfs",           ":(){",
    "dd if=",   "> /dev/sd", "of=/dev/",  "chmod -r 777 /", "chown -r"};
// Tested on the lower-cased text, in this order.
constexpr std::array<std::string_view, 15> RISKY_PATTERNS = {
    "rm ",         "rmdir", "sudo", "dd ",   "chmod", "chown",    "mv ",   "git push",
    "npm publish", "> /",   ">/",   "kill ", "pkill", "shutdown", "reboot"};

// The request's key whose text the user is shown and the task then uses.
const char* shown_key(GateKind kind) {
  switch (kind) {
    case GateKind::command: return "command";
    case GateKind::code: return "code";
    case GateKind::file: return "path";
  }
  return "path";
}

template <std::size_t N>
bool contains_any(const std::string& text, const std::array<std::string_view, N>& patterns) {
  // Substring match anywhere in the text; the first pattern found ends the search.
  for (auto p : patterns) {
    if (text.find(p) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// The waiting side of one approval: a one-value channel that the sender fills or closes.
struct ApprovalSlot {
  // Capacity 1 lets the one answer be buffered by try_send even before the waiter is receiving.
  explicit ApprovalSlot(asio::any_io_executor ex) : channel(std::move(ex), 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code, bool)> channel;
};

ApprovalSender& ApprovalSender::operator=(ApprovalSender&& other) noexcept {
  if (this != &other) {
    // Closing our current slot first wakes its waiter with an error instead of leaving it to time
    // out.
    close();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

// A sender dropped without an answer closes the channel, so the waiting request_approval ends at
// once with false.
ApprovalSender::~ApprovalSender() { close(); }

void ApprovalSender::send(bool approved) {
  if (!slot_) return;
  // try_send never waits; dropping the slot afterwards makes a second send do nothing.
  slot_->channel.try_send(boost::system::error_code{}, approved);
  slot_.reset();
}

void ApprovalSender::close() {
  // exchange clears slot_ before closing, so a later close or send finds no slot.
  if (slot_) std::exchange(slot_, nullptr)->channel.close();
}

std::string normalize_command(const std::string& text) {
  std::string spaced;
  spaced.reserve(text.size());
  std::u32string one;
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t len = utf8_sequence_length(rest);
    if (len == 0) {  // an invalid byte is kept as it is
      spaced += rest.front();
      rest.remove_prefix(1);
      continue;
    }
    utf8_code_points(rest.substr(0, len), one);
    if (is_unicode_white_space(one[0])) {
      spaced += ' ';
    } else {
      spaced.append(rest.substr(0, len));
    }
    rest.remove_prefix(len);
  }
  return lower_full(spaced);
}

bool is_catastrophic(const std::string& text) {
  return contains_any(normalize_command(text), CATASTROPHIC_PATTERNS);
}

// Risky patterns see only lower-casing, without the white-space normalisation.
bool is_risky(const std::string& text) { return contains_any(lower_full(text), RISKY_PATTERNS); }

std::string gated_text(const nlohmann::json& request, GateKind kind) {
  // A file's path is shown to the user but is no text for the filter.
  return kind == GateKind::file ? std::string() : text(request, shown_key(kind));
}

nlohmann::json approval_request_payload(const nlohmann::json& request, GateKind kind) {
  nlohmann::json payload = nlohmann::json::object();
  payload["task_id"] = task_id_of(request);
  switch (kind) {
    case GateKind::command:
      payload["code"] = text(request, "command");
      // The network flag changes only the label the user is shown.
      payload["kind"] = flag(request, "network") ? "command-network" : "command";
      break;
    case GateKind::code:
      payload["code"] = text(request, "code");
      payload["kind"] = "code";
      break;
    case GateKind::file: {
      // content is preferred over new_string; with neither, the user sees only the path.
      auto source = opt_text(request, "content");
      if (!source) source = opt_text(request, "new_string");
      const std::string preview =
          source ? source->substr(0, utf8_prefix_bytes(*source, APPROVAL_PREVIEW_CHARS)) : "";
      std::string shown = text(request, "path");
      if (!preview.empty()) shown += "\n\n" + preview;
      payload["code"] = std::move(shown);
      payload["kind"] = "file";
      break;
    }
  }
  return payload;
}

namespace {

asio::awaitable<void> approval_heartbeat(hx::sio::Client client, std::string task_id,
                                         std::chrono::milliseconds interval) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(interval);
    // The race below cancels this timer when it ends, which yields an error and stops the loop.
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    nlohmann::json beat = nlohmann::json::object();
    beat["kind"] = "heartbeat";
    beat["task_id"] = task_id;
    co_await emit_quietly(client, PROGRESS_EVENT, std::move(beat));
  }
}

// Asks the user and waits for the decision, the time-out or a superseding request.
asio::awaitable<bool> request_approval(std::shared_ptr<RunnerState> state, Link link,
                                       const nlohmann::json& request, GateKind kind) {
  const std::string task_id = task_id_of(request);
  // Without a task id no answer could be routed back, so the task is denied.
  if (task_id.empty()) co_return false;
  auto ex = co_await asio::this_coro::executor;
  auto slot = std::make_shared<ApprovalSlot>(ex);
  {
    auto pending = co_await state->pending_approvals.lock();
    // insert_or_assign move-assigns over an older sender for the same task id, which closes its
    // slot so the earlier waiter ends with false.
    pending->insert_or_assign(task_id, ApprovalSender(slot));
  }
  // The map lock is already released here, so decide_approval can take it while we wait.
  auto payload = approval_request_payload(request, kind);
  co_await emit_quietly(link.client, APPROVAL_REQUEST_EVENT, std::move(payload));

  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer deadline(ex, state->settings.approval_timeout);
  // Whichever finishes first cancels the other two; the heartbeat sends progress events until
  // then.
  auto outcome = co_await (slot->channel.async_receive(asio::as_tuple(asio::use_awaitable)) ||
                           deadline.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                           approval_heartbeat(link.client, task_id, state->settings.heartbeat_interval));
  // Index 0 is the channel: no error means an answer, while a closed channel gives an error and
  // falls through to false.
  if (outcome.index() == 0) {
    auto [ec, approved] = std::get<0>(outcome);
    if (!ec) co_return approved;
  }
  // Time-out or a superseded sender: remove our own entry, never a newer request's.
  auto pending = co_await state->pending_approvals.lock();
  // holds compares by slot pointer, which is unique to each request.
  if (auto it = pending->find(task_id); it != pending->end() && it->second.holds(slot.get())) {
    pending->erase(it);
  }
  co_return false;
}

}  // namespace

asio::awaitable<bool> approval_gate(std::shared_ptr<RunnerState> state, Link link, nlohmann::json request,
                                    GateKind kind) {
  const std::string raw = gated_text(request, kind);
  // This check comes before the mode, so even free mode cannot pass catastrophic text; file
  // requests gate on empty text and so never match.
  if (is_catastrophic(raw)) {
    audit("blocked.catastrophic", task_id_of(request), raw);
    co_return false;
  }
  const bool network = flag(request, "network");
  const std::string mode = co_await state->mode.copy();
  if (mode == "free") co_return true;
  // Auto mode asks only for network requests or risky text: "ls -la" passes, "sudo ls" is asked.
  // Any other mode asks every time.
  if (mode == "auto" && !network && !is_risky(raw)) co_return true;
  co_return co_await request_approval(std::move(state), std::move(link), request, kind);
}

asio::awaitable<std::optional<nlohmann::json>> enter_gated_task(std::shared_ptr<RunnerState> state, Link link,
                                                                const nlohmann::json& request,
                                                                GatedTask task) {
  const std::string task_id = task_id_of(request);
  // The NUL check comes before any prompt, so a refused request never reaches the user.
  if (auto refusal = nul_refusal(request, shown_key(task.kind))) co_return error_result(task_id, *refusal);
  const bool approved = co_await approval_gate(state, std::move(link), request, task.kind);
  if (!approved) {
    audit(std::string(task.name) + ".denied", task_id, "");
    co_return error_result(task_id, task.not_approved);
  }
  co_await adopt_task_root(std::move(state), request);
  co_return std::nullopt;
}

asio::awaitable<nlohmann::json> run_gated_task(std::shared_ptr<RunnerState> state, Link link,
                                               nlohmann::json request, GatedTask task, GatedBody body) {
  auto refused = co_await enter_gated_task(state, link, request, task);
  // A refusal becomes the task's result and body never runs.
  if (refused) co_return std::move(*refused);
  co_return co_await body(std::move(state), std::move(link), std::move(request));
}

asio::awaitable<void> decide_approval(std::shared_ptr<RunnerState> state, std::string task_id,
                                      bool approved) {
  auto pending = co_await state->pending_approvals.lock();
  auto it = pending->find(task_id);
  if (it == pending->end()) co_return;
  // Moved out and erased under the lock, so a second approve event for the same id finds nothing.
  ApprovalSender sender = std::move(it->second);
  pending->erase(it);
  // The waiter wakes and returns this answer.
  sender.send(approved);
}

asio::awaitable<void> handle_approve_event(std::shared_ptr<RunnerState> state, Link, nlohmann::json request) {
  auto task_id = opt_text(request, "task_id");
  if (!task_id) co_return;
  co_await decide_approval(std::move(state), std::move(*task_id), flag(request, "approved"));
}

}  // namespace hx::runner
