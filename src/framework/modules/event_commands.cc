// The event module: a page's listeners live on its window entry; emits go to the pages of
// every window or of one label, never to the application's native listeners.
#include "framework/modules/modules.h"

namespace hx::fw::detail {

const CommandTable& event_commands() {
  using nlohmann::json;
  static const CommandTable table(
      {
          {.name = "listen",
           .args = {{"event", ArgKind::NonEmptyText}, {"handler", ArgKind::Integer}},
           .body = [](const CallContext& call) -> Answer {
             // The page's own handler id is the answer, so the page can pass it back as eventId to
             // unlisten.
             const long long id = call.args.integer("handler");
             // operator[] creates the event's entry on its first listen.
             caller_of(call).listeners[call.args.text("event")].insert(id);
             return id;
           }},
          {.name = "unlisten",
           .args = {{"event", ArgKind::NonEmptyText}, {"eventId", ArgKind::Integer}},
           .body = [](const CallContext& call) -> Answer {
             auto& listeners = caller_of(call).listeners;
             // An unknown event or id changes nothing and still answers null.
             if (auto it = listeners.find(call.args.text("event")); it != listeners.end()) {
               it->second.erase(call.args.integer("eventId"));
               // An event left with no handlers is erased from the map, so only events that are
               // listened to keep an entry.
               if (it->second.empty()) listeners.erase(it);
             }
             return nullptr;
           }},
          {.name = "emit",
           .args = {{"event", ArgKind::NonEmptyText}, {"payload", ArgKind::Any, json(nullptr)}},
           .body = [](const CallContext& call) -> Answer {
             // A null target sends the event to the pages of every window.
             core_of(call).emit_to_pages(nullptr, call.args.text("event"), call.args.value("payload"));
             return nullptr;
           }},
          {.name = "emit_to",
           .args = {{"target", ArgKind::NonEmptyText},
                    {"event", ArgKind::NonEmptyText},
                    {"payload", ArgKind::Any, json(nullptr)}},
           .body = [](const CallContext& call) -> Answer {
             // Kept in a named local so its address can be handed to emit_to_pages as the one
             // label to reach.
             const std::string target = call.args.text("target");
             core_of(call).emit_to_pages(&target, call.args.text("event"), call.args.value("payload"));
             return nullptr;
           }},
      },
      module_refusals());
  return table;
}

}  // namespace hx::fw::detail
