// The event module: a page's listeners live on its window entry; emits go to every window
// or to one label.
#include "framework/modules/args.h"
#include "framework/modules/modules.h"

namespace hx::fw::detail {
namespace {

nlohmann::json payload_arg(const Call& call) {
  const auto it = call.args.find("payload");
  return it == call.args.end() ? nlohmann::json(nullptr) : *it;
}

}  // namespace

bool handle_event(Core& core, WindowEntry& entry, std::string_view command, const Call& call,
                  const Reply& reply) {
  if (command == "listen") {
    auto event = text_arg(call, "event", reply);
    if (!event) return true;
    auto id = int_arg(call, "handler", reply);
    if (!id) return true;
    entry.listeners[*event].insert(*id);
    reply.resolve(*id);
    return true;
  }
  if (command == "unlisten") {
    auto event = text_arg(call, "event", reply);
    if (!event) return true;
    auto id = int_arg(call, "eventId", reply);
    if (!id) return true;
    if (auto it = entry.listeners.find(*event); it != entry.listeners.end()) {
      it->second.erase(*id);
      if (it->second.empty()) entry.listeners.erase(it);
    }
    reply.resolve(nullptr);
    return true;
  }
  if (command == "emit") {
    auto event = text_arg(call, "event", reply);
    if (!event) return true;
    core.emit(nullptr, *event, payload_arg(call));
    reply.resolve(nullptr);
    return true;
  }
  if (command == "emit_to") {
    auto target = text_arg(call, "target", reply);
    if (!target) return true;
    auto event = text_arg(call, "event", reply);
    if (!event) return true;
    core.emit(&*target, *event, payload_arg(call));
    reply.resolve(nullptr);
    return true;
  }
  return false;
}

}  // namespace hx::fw::detail
