/*
 * Answers the page calls of the "event" and "app" modules for one window. handle_core_module
 * returns false when the module or command is neither's, and true once it has replied, whether it
 * resolved or rejected. The event commands keep each window's page handler ids in its listeners
 * map and pass emitted events to the core. The app commands answer from the configured identity.
 */
#include <fmt/format.h>

#include "framework/core.h"

namespace hx::fw::detail {
namespace {

// Reads a required text argument, or rejects the call naming the key.
std::optional<std::string> text_arg(const Call& call, const char* key, const Reply& reply) {
  const auto it = call.args.find(key);
  // A missing, non-string or empty value all reject with one message naming key and command, e.g.
  // "invalid args `event` for command `listen`".
  if (it == call.args.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    reply.reject(fmt::format("invalid args `{}` for command `{}`", key, call.command));
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::optional<long long> id_arg(const Call& call, const char* key, const Reply& reply) {
  const auto it = call.args.find(key);
  // Only a JSON integer passes; a value parsed as 3.0 is a float and is rejected.
  if (it == call.args.end() || !it->is_number_integer()) {
    reply.reject(fmt::format("invalid args `{}` for command `{}`", key, call.command));
    return std::nullopt;
  }
  return it->get<long long>();
}

nlohmann::json payload_arg(const Call& call) {
  const auto it = call.args.find("payload");
  // An absent payload is sent as JSON null.
  return it == call.args.end() ? nlohmann::json(nullptr) : *it;
}

bool event_module(Core& core, WindowEntry& entry, std::string_view command, const Call& call,
                  const Reply& reply) {
  if (command == "listen") {
    auto event = text_arg(call, "event", reply);
    // Returning true after a rejection still claims the command: the reply has already been given.
    if (!event) return true;
    auto id = id_arg(call, "handler", reply);
    if (!id) return true;
    // The ids form a set, so listening twice with one id keeps a single entry; the id is resolved
    // back to the page.
    entry.listeners[*event].insert(*id);
    reply.resolve(*id);
    return true;
  }
  if (command == "unlisten") {
    auto event = text_arg(call, "event", reply);
    if (!event) return true;
    auto id = id_arg(call, "eventId", reply);
    if (!id) return true;
    // Unlistening an unknown event or id is no error; an event left with no ids is erased, so the
    // map keeps only events that have listeners.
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
    // A null label sends the event to every window; emit_to below names one.
    core.emit(nullptr, *event, payload_arg(call));
    reply.resolve(nullptr);
    return true;
  }
  if (command == "emit_to") {
    auto target = text_arg(call, "target", reply);
    if (!target) return true;
    auto event = text_arg(call, "event", reply);
    if (!event) return true;
    // The pointer is to the string inside the optional, which lives until the call returns.
    core.emit(&*target, *event, payload_arg(call));
    reply.resolve(nullptr);
    return true;
  }
  return false;
}

bool app_module(Core& core, std::string_view command, const Reply& reply) {
  const auto& identity = core.config.identity;
  if (command == "version") {
    reply.resolve(identity.version);
  } else if (command == "name") {
    reply.resolve(identity.name);
  } else if (command == "identifier") {
    reply.resolve(identity.identifier);
  } else if (command == "fw_version") {
    // Converted to std::string before it is resolved.
    reply.resolve(std::string(kFrameworkVersion));
  } else if (command == "supports_multiple_windows") {
    reply.resolve(true);
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool handle_core_module(Core& core, WindowEntry& entry, std::string_view module,
                        std::string_view command, const Call& call, const Reply& reply) {
  // Module names are matched exactly; anything else returns false without a reply.
  if (module == "event") return event_module(core, entry, command, call, reply);
  if (module == "app") return app_module(core, command, reply);
  return false;
}

}  // namespace hx::fw::detail
