#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "framework/access.h"
#include "framework/bridge_script.h"
#include "framework/core.h"
#include "framework/modules/modules.h"
#include "framework/posted_message.h"
#include "framework/reply_state.h"
#include "platform/app_log.h"
#include "platform/origins.h"
#include "platform/utf8.h"

namespace hx::fw::detail {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

std::string not_found(std::string_view command) { return fmt::format("command {} not found", command); }

// A string answer (a file's whole text, say) goes as the string itself in a one-element
// array, so it is neither escaped here nor parsed again in the page; any other answer goes as
// its JSON text. Bytes that are not UTF-8 arrive as U+FFFD, as in an event's payload.
JSCValue* answer_value(JSCContext* js, const nlohmann::json& answer) {
  if (answer.is_string()) {
    const auto& text = answer.get_ref<const std::string&>();
    if (hx::is_valid_utf8(text)) {
      GBytes* bytes = g_bytes_new_static(text.data(), text.size());
      JSCValue* string = jsc_value_new_string_from_bytes(js, bytes);
      g_bytes_unref(bytes);
      GPtrArray* items = g_ptr_array_new_with_free_func(g_object_unref);
      g_ptr_array_add(items, string);
      JSCValue* array = jsc_value_new_array_from_garray(js, items);
      g_ptr_array_unref(items);
      return array;
    }
  }
  const std::string text = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return jsc_value_new_string(js, text.c_str());
}

// An error text crosses to the page as a C string, which a NUL byte (a refused path may hold
// one) would cut short: each NUL is written as U+FFFD, so the page reads the whole text.
std::string error_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\0') {
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  return out;
}

// The answer goes back to the page on the GTK thread: the value the bridge resolves with, or
// the error text its promise rejects with.
Reply reply_for(Core& core, std::string command, WebKitScriptMessageReply* message_reply) {
  webkit_script_message_reply_ref(message_reply);
  std::weak_ptr<Core> weak = core.weak_from_this();
  auto deliver = [weak, message_reply](hx::Result<nlohmann::json> result) {
    auto core = weak.lock();
    if (core && core->js != nullptr) {
      if (result) {
        JSCValue* value = answer_value(core->js, *result);
        webkit_script_message_reply_return_value(message_reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(message_reply, error_text(result.error()).c_str());
      }
    }
    webkit_script_message_reply_unref(message_reply);
  };
  auto post = [weak](std::function<void()> fn) {
    auto core = weak.lock();
    if (!core) return;
    core->on_main(std::move(fn));
  };
  return make_reply(std::move(command), std::move(deliver), std::move(post));
}

}  // namespace

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* message_reply, gpointer data) {
  auto& entry = *static_cast<WindowEntry*>(data);
  Core& core = *entry.core;
  auto request = read_posted_message(value, entry.key);
  Reply reply = reply_for(core, request ? request->command : std::string(), message_reply);
  if (!request) {
    reply.reject(request.error());
    return TRUE;
  }
  // The test-only commands answer our embedded pages alone (in any window); anything else
  // meets the access check, which knows none of them.
  if (core.automation && fits_pages(PageScope::Local, entry.committed_uri, {}) &&
      handle_automation_command(core, entry, request->command, request->args, reply)) {
    return TRUE;
  }
  // The page context comes from the document the view has committed, never from the page.
  if (auto admitted = core.access.check(request->command, entry.label, entry.committed_uri); !admitted) {
    reply.reject(admitted.error());
    return TRUE;
  }
  if (!request->refusal.empty()) {
    reply.reject(request->refusal);
    return TRUE;
  }
  Call call{std::move(request->command), std::move(request->args), entry.label, entry.committed_uri};
  route_call(core, entry, std::move(call), reply);
  return TRUE;
}

namespace {

// The module's table: a built-in one, else the one the module's plug-in brought.
const CommandTable* module_table(const Core& core, const ModuleSlot* slot, std::string_view module) {
  if (slot != nullptr && slot->table != nullptr) return &slot->table();
  for (const auto& plugin : core.plugins) {
    if (plugin.name == module && plugin.commands != nullptr) return plugin.commands;
  }
  return nullptr;
}

Host host_of(Core& core, WindowEntry& entry) {
  std::shared_ptr<Core> shared = core.shared_from_this();
  return Host{core.handle(),
              [shared](std::type_index type) -> std::shared_ptr<void> {
                const auto it = shared->states.find(type);
                return it == shared->states.end() ? nullptr : it->second;
              },
              core.handle().executor(),
              [shared](std::function<void()> work) { shared->handle().spawn_blocking(std::move(work)); },
              &entry};
}

}  // namespace

void route_call(Core& core, WindowEntry& entry, Call call, Reply reply) {
  const std::string command = call.command;
  try {
    if (std::string_view key = command; key.starts_with(kPluginPrefix)) {
      key.remove_prefix(kPluginPrefix.size());
      const auto bar = key.find('|');
      if (bar == std::string_view::npos) {
        reply.reject(not_found(command));
        return;
      }
      const auto module = key.substr(0, bar);
      const auto name = key.substr(bar + 1);
      const ModuleSlot* slot = find_module(module);
      if (const CommandTable* table = module_table(core, slot, module)) {
        if (!dispatch(*table, host_of(core, entry), name, call,
                      [reply](Answer answer) { reply.settle(std::move(answer)); })) {
          reply.reject(not_found(command));
        }
        return;
      }
      reply.reject(supplied_module(module) ? module_unavailable(module, command) : not_found(command));
      return;
    }
    if (!core.handler || !core.handler(core.handle(), std::move(call), reply)) {
      reply.reject(not_found(command));
    }
  } catch (const std::exception& error) {
    hx::app_log(spdlog::level::err, "command {} failed: {}", command, error.what());
    reply.reject(error.what());
  }
}

void Core::emit(const std::string* label, const std::string& event, const nlohmann::json& payload) {
  if (label == nullptr) {
    if (auto it = native_listeners.find(event); it != native_listeners.end()) {
      // A copy: a listener may add listeners while it runs.
      const auto listeners = it->second;
      for (const auto& listener : listeners) listener(payload);
    }
  }
  emit_to_pages(label, event, payload);
}

void Core::emit_to_pages(const std::string* label, const std::string& event, const nlohmann::json& payload) {
  for (auto& [name, entry] : windows) {
    if (label != nullptr && name != *label) continue;
    if (!entry->listeners.contains(event)) continue;
    // Only a trusted document can have listened; another one never receives the key.
    const auto page = trusted_page_origin(entry->committed_uri, config.access.service_domain);
    if (!page) continue;
    std::string script;
    try {
      script = event_script(entry->key, *page, event, payload);
    } catch (const std::exception& error) {  // emit runs inside GTK's handlers: nothing may escape
      hx::app_log(spdlog::level::err, "event {} not sent: {}", event, error.what());
      return;
    }
    webkit_web_view_evaluate_javascript(entry->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

}  // namespace hx::fw::detail
