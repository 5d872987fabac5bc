#include "runner/approval.h"

#include <array>
#include <locale.h>
#include <string_view>
#include <variant>
#include <wctype.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "runner/audit.h"
#include "runner/request.h"
#include "runner/results.h"

namespace hx::runner {

namespace {

// Tested on the white-space-normalised, lower-cased text, in this order.
constexpr std::array<std::string_view, 10> CATASTROPHIC_PATTERNS = {
    "rm -rf /", "rm -rf ~", "rm -rf /*", "mkfs", ":(){",
    "dd if=", "> /dev/sd", "of=/dev/", "chmod -r 777 /", "chown -r"};
// Tested on the lower-cased text, in this order.
constexpr std::array<std::string_view, 15> RISKY_PATTERNS = {
    "rm ", "rmdir", "sudo", "dd ", "chmod", "chown", "mv ", "git push", "npm publish",
    "> /", ">/", "kill ", "pkill", "shutdown", "reboot"};

// One UTF-8 sequence starting at `i`: its code point and length, or none for an invalid byte.
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return std::pair<char32_t, std::size_t>{b0, 1};
  std::size_t len;
  char32_t cp;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return std::nullopt;
  }
  if (i + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return std::nullopt;
  }
  return std::pair<char32_t, std::size_t>{cp, len};
}

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Unicode lower-casing independent of the process's locale; U+0130 is the one code point whose
// full mapping differs from the simple one.
void append_lower(char32_t cp, std::string& out) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (cp == 0x130) {
    out += "i\xCC\x87";
    return;
  }
  if (cp < 0x80) {
    out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
    return;
  }
  encode(utf8 ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8)) : cp, out);
}

std::string transform(const std::string& text, bool white_space_to_blank) {
  std::string out;
  out.reserve(text.size());
  std::string_view s(text);
  for (std::size_t i = 0; i < s.size();) {
    auto decoded = decode_at(s, i);
    if (!decoded) {  // an invalid byte is kept as it is
      out += s[i++];
      continue;
    }
    auto [cp, len] = *decoded;
    i += len;
    if (white_space_to_blank && is_white_space(cp)) {
      out += ' ';
    } else {
      append_lower(cp, out);
    }
  }
  return out;
}

template <std::size_t N>
bool contains_any(const std::string& text, const std::array<std::string_view, N>& patterns) {
  for (auto p : patterns) {
    if (text.find(p) != std::string::npos) return true;
  }
  return false;
}

// The first `limit` code points of a text (an invalid byte counts as one).
std::string first_chars(const std::string& text, std::size_t limit) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < limit && i < text.size(); ++n) {
    auto decoded = decode_at(text, i);
    i += decoded ? decoded->second : 1;
  }
  return text.substr(0, i);
}

}  // namespace

// The waiting side of one approval: a one-value channel that the sender fills or closes.
struct ApprovalSlot {
  explicit ApprovalSlot(asio::any_io_executor ex) : channel(std::move(ex), 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code, bool)> channel;
};

ApprovalSender& ApprovalSender::operator=(ApprovalSender&& other) noexcept {
  if (this != &other) {
    close();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

ApprovalSender::~ApprovalSender() { close(); }

void ApprovalSender::send(bool approved) {
  if (!slot_) return;
  slot_->channel.try_send(boost::system::error_code{}, approved);
  slot_.reset();
}

void ApprovalSender::close() {
  if (slot_) std::exchange(slot_, nullptr)->channel.close();
}

std::string normalize_command(const std::string& text) { return transform(text, true); }

bool is_catastrophic(const std::string& text) {
  return contains_any(normalize_command(text), CATASTROPHIC_PATTERNS);
}

bool is_risky(const std::string& text) { return contains_any(transform(text, false), RISKY_PATTERNS); }

std::string gated_text(const nlohmann::json& request, GateKind kind) {
  switch (kind) {
    case GateKind::command:
      return text(request, "command");
    case GateKind::code:
      return text(request, "code");
    case GateKind::file:
      break;
  }
  return {};
}

nlohmann::json approval_request_payload(const nlohmann::json& request, GateKind kind) {
  nlohmann::json payload = nlohmann::json::object();
  payload["task_id"] = task_id_of(request);
  switch (kind) {
    case GateKind::command:
      payload["code"] = text(request, "command");
      payload["kind"] = flag(request, "network") ? "command-network" : "command";
      break;
    case GateKind::code:
      payload["code"] = text(request, "code");
      payload["kind"] = "code";
      break;
    case GateKind::file: {
      auto source = opt_text(request, "content");
      if (!source) source = opt_text(request, "new_string");
      const std::string preview = source ? first_chars(*source, APPROVAL_PREVIEW_CHARS) : "";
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
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    nlohmann::json beat = nlohmann::json::object();
    beat["kind"] = "heartbeat";
    beat["task_id"] = task_id;
    co_await emit_quietly(client, "runner.progress", std::move(beat));
  }
}

// Asks the user and waits for the decision, the time-out or a superseding request.
asio::awaitable<bool> request_approval(std::shared_ptr<RunnerState> state, Link link,
                                       const nlohmann::json& request, GateKind kind) {
  const std::string task_id = task_id_of(request);
  if (task_id.empty()) co_return false;
  auto ex = co_await asio::this_coro::executor;
  auto slot = std::make_shared<ApprovalSlot>(ex);
  {
    auto pending = co_await state->pending_approvals.lock();
    pending->insert_or_assign(task_id, ApprovalSender(slot));
  }
  auto payload = approval_request_payload(request, kind);
  co_await emit_quietly(link.client, "runner.approval_request", std::move(payload));

  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer deadline(ex, state->settings.approval_timeout);
  auto outcome = co_await (slot->channel.async_receive(asio::as_tuple(asio::use_awaitable)) ||
                           deadline.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                           approval_heartbeat(link.client, task_id,
                                              state->settings.heartbeat_interval));
  if (outcome.index() == 0) {
    auto [ec, approved] = std::get<0>(outcome);
    if (!ec) co_return approved;
  }
  // Time-out or a superseded sender: remove our own entry, never a newer request's.
  auto pending = co_await state->pending_approvals.lock();
  if (auto it = pending->find(task_id); it != pending->end() && it->second.holds(slot.get())) {
    pending->erase(it);
  }
  co_return false;
}

}  // namespace

asio::awaitable<bool> approval_gate(std::shared_ptr<RunnerState> state, Link link,
                                    nlohmann::json request, GateKind kind) {
  const std::string raw = gated_text(request, kind);
  if (is_catastrophic(raw)) {
    audit("blocked.catastrophic", task_id_of(request), raw);
    co_return false;
  }
  const bool network = flag(request, "network");
  const std::string mode = co_await state->mode.copy();
  if (mode == "free") co_return true;
  if (mode == "auto" && !network && !is_risky(raw)) co_return true;
  co_return co_await request_approval(std::move(state), std::move(link), request, kind);
}

asio::awaitable<void> decide_approval(std::shared_ptr<RunnerState> state, std::string task_id,
                                      bool approved) {
  auto pending = co_await state->pending_approvals.lock();
  auto it = pending->find(task_id);
  if (it == pending->end()) co_return;
  ApprovalSender sender = std::move(it->second);
  pending->erase(it);
  sender.send(approved);
}

asio::awaitable<void> handle_approve_event(std::shared_ptr<RunnerState> state, Link,
                                           nlohmann::json request) {
  auto task_id = opt_text(request, "task_id");
  if (!task_id) co_return;
  co_await decide_approval(std::move(state), std::move(*task_id), flag(request, "approved"));
}

}  // namespace hx::runner
