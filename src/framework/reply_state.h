#pragma once
// Shared state behind every copy of a Reply: one answer, delivered once, on the thread the
// poster puts it on. Internal to the framework; GTK-free so it is tested headless.
#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/app.h"
#include "platform/result.h"

namespace hx::fw::detail {

struct ReplyState {
  using Deliver = std::function<void(hx::Result<nlohmann::json>)>;
  using Poster = std::function<void(std::function<void()>)>;

  // `deliver` receives the answer via `post` (which may run it inline when already on the
  // right thread). `command` names the call in the text of an abandoned answer.
  ReplyState(std::string command, Deliver deliver, Poster post);
  ~ReplyState();
  ReplyState(const ReplyState&) = delete;
  ReplyState& operator=(const ReplyState&) = delete;

  // True for the first answer only.
  bool settle(hx::Result<nlohmann::json> result);

  std::string command;
  Deliver deliver;
  Poster post;
  std::atomic<bool> done{false};
};

// The text a call gets when every copy of its Reply went away unanswered.
std::string abandoned_reply_text(std::string_view command);

Reply make_reply(std::string command, ReplyState::Deliver deliver, ReplyState::Poster post);

}  // namespace hx::fw::detail
