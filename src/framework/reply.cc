/*
 * Implements a one-shot answer shared by every copy of a Reply. The first settle wins through an
 * atomic flag; its result is moved into a closure together with the deliverer, and the closure
 * runs through the poster, or inline when there is none. The destructor settles with an
 * abandonment error, so when the last copy goes away unanswered the call is still answered.
 */
#include <fmt/format.h>

#include "framework/reply_state.h"

namespace hx::fw {
namespace detail {

ReplyState::ReplyState(std::string command_name, Deliver deliver_fn, Poster post_fn)
    : command(std::move(command_name)), deliver(std::move(deliver_fn)), post(std::move(post_fn)) {}

ReplyState::~ReplyState() {
  // A body that dropped its reply must not leave the page's promise pending forever.
  settle(hx::fail(abandoned_reply_text(command)));
}

bool ReplyState::settle(hx::Result<nlohmann::json> result) {
  // exchange tests and sets in one step, so concurrent settles deliver at most once.
  if (done.exchange(true, std::memory_order_acq_rel)) return false;
  if (!deliver) return true;
  // deliver is moved into the closure, so the state no longer holds it after the first answer.
  auto fn = [deliver = std::move(deliver), result = std::move(result)]() mutable {
    deliver(std::move(result));
  };
  if (post) {
    post(std::move(fn));
  } else {
    fn();
  }
  return true;
}

std::string abandoned_reply_text(std::string_view command) {
  return fmt::format("command {} ended without an answer", command);
}

Reply make_reply(std::string command, ReplyState::Deliver deliver, ReplyState::Poster post) {
  return Reply(std::make_shared<ReplyState>(std::move(command), std::move(deliver), std::move(post)));
}

}  // namespace detail

Reply::Reply(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}

void Reply::resolve(nlohmann::json value) const { settle(std::move(value)); }

void Reply::reject(std::string message) const { settle(hx::fail(std::move(message))); }

void Reply::settle(hx::Result<nlohmann::json> result) const {
  if (state_) state_->settle(std::move(result));
}

// A Reply with no state counts as unanswered.
bool Reply::answered() const { return state_ && state_->done.load(std::memory_order_acquire); }

}  // namespace hx::fw
