#pragma once
// The framework's command modules: "plugin:<module>|<command>" keys that passed the access
// check reach handle_<module>. A handler answers through the Reply (now or later) and returns
// true when it knows the command; false makes the bridge answer "command {key} not found".
// One file per module in this folder; the table in table.cc maps module names to handlers.
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "framework/core.h"
#include "framework/modules/args.h"

namespace hx::fw::detail {

using ModuleHandler = bool (*)(Core&, WindowEntry&, std::string_view command, const Call&,
                               const Reply&);

struct ModuleSlot {
  std::string_view name;
  ModuleHandler handler;  // null: the module is not built yet
};

// The slot of a module name, or null when no module of that name exists.
const ModuleSlot* find_module(std::string_view name);

// "module {name} is not available in this build: {key}".
std::string module_unavailable(std::string_view module, std::string_view key);

// "not supported on Linux: {command}" for commands with no meaning on this platform.
std::string not_supported(std::string_view command);

// The object of kind T that the call's "rid" names, or null after rejecting the call with
// "{missing} {rid}" (an unknown id, or one that names another kind of object).
template <class T>
std::shared_ptr<T> held_arg(Core& core, const Call& call, const Reply& reply,
                            std::string_view missing) {
  auto rid = int_arg(call, "rid", reply);
  if (!rid) return nullptr;
  auto object = core.resources.get<T>(*rid);
  if (!object) reply.reject(fmt::format("{} {}", missing, *rid));
  return object;
}

bool handle_app(Core&, WindowEntry&, std::string_view, const Call&, const Reply&);
bool handle_event(Core&, WindowEntry&, std::string_view, const Call&, const Reply&);
bool handle_deep_link(Core&, WindowEntry&, std::string_view, const Call&, const Reply&);
bool handle_dialog(Core&, WindowEntry&, std::string_view, const Call&, const Reply&);
bool handle_fs(Core&, WindowEntry&, std::string_view, const Call&, const Reply&);
bool handle_image(Core&, WindowEntry&, std::string_view, const Call&, const Reply&);
bool handle_menu(Core&, WindowEntry&, std::string_view, const Call&, const Reply&);
bool handle_notification(Core&, WindowEntry&, std::string_view, const Call&, const Reply&);
bool handle_opener(Core&, WindowEntry&, std::string_view, const Call&, const Reply&);
bool handle_os(Core&, WindowEntry&, std::string_view, const Call&, const Reply&);
bool handle_path(Core&, WindowEntry&, std::string_view, const Call&, const Reply&);
bool handle_process(Core&, WindowEntry&, std::string_view, const Call&, const Reply&);
bool handle_resources(Core&, WindowEntry&, std::string_view, const Call&, const Reply&);
bool handle_shell(Core&, WindowEntry&, std::string_view, const Call&, const Reply&);
bool handle_tray(Core&, WindowEntry&, std::string_view, const Call&, const Reply&);
bool handle_webview(Core&, WindowEntry&, std::string_view, const Call&, const Reply&);
bool handle_window(Core&, WindowEntry&, std::string_view, const Call&, const Reply&);

}  // namespace hx::fw::detail
