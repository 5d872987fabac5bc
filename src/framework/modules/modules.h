#pragma once
// The framework's command modules: "plugin:<module>|<command>" keys that passed the access
// check reach the module's command table (framework/commands.h), which checks the arguments
// and runs the row's body; a name the table lacks is answered "command {key} not found".
// One file per module in this folder, modules/<name>_commands.cc exporting <name>_commands();
// the list in table.cc maps module names to tables.
#include <memory>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "framework/commands.h"
#include "framework/core.h"
#include "framework/modules/args.h"

namespace hx::fw::detail {

// The modules' refusals: "invalid args `{name}` for command `{key}`" for a missing or
// mistyped argument; a body that throws answers with the exception's text (and is logged).
const Refusals& module_refusals();

// What a module's body reads besides its arguments: the application's core, the window the
// call came from, and the window a WindowLabel argument names (checked to exist).
Core& core_of(const CallContext& call);
WindowEntry& caller_of(const CallContext& call);
WindowEntry& window_arg(const CallContext& call, std::string_view key = "label");

// A handler of a module not yet declared as a table: it answers through the Reply (now or
// later) and returns true when it knows the command.

using ModuleHandler = bool (*)(Core&, WindowEntry&, std::string_view command, const Call&,
                               const Reply&);

struct ModuleSlot {
  std::string_view name;
  const CommandTable& (*table)();
  ModuleHandler handler = nullptr;  // until the module is a table
};

// Every built-in module, by name.
std::span<const ModuleSlot> modules();

// The slot of a module name, or null when no module of that name is built in.
const ModuleSlot* find_module(std::string_view name);

// True for a module whose commands the application supplies with its plug-in (the update
// plug-in): without that plug-in its keys are answered module_unavailable().
bool supplied_module(std::string_view name);

// "module {name} is not available in this build: {key}".
std::string module_unavailable(std::string_view module, std::string_view key);

using hx::fw::not_supported;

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

const CommandTable& app_commands();
const CommandTable& deep_link_commands();
const CommandTable& event_commands();
const CommandTable& os_commands();
const CommandTable& process_commands();
const CommandTable& resources_commands();
const CommandTable& webview_commands();
const CommandTable& window_commands();

bool handle_dialog(Core&, WindowEntry&, std::string_view, const Call&, const Reply&);
bool handle_fs(Core&, WindowEntry&, std::string_view, const Call&, const Reply&);
bool handle_image(Core&, WindowEntry&, std::string_view, const Call&, const Reply&);
bool handle_menu(Core&, WindowEntry&, std::string_view, const Call&, const Reply&);
bool handle_notification(Core&, WindowEntry&, std::string_view, const Call&, const Reply&);
bool handle_opener(Core&, WindowEntry&, std::string_view, const Call&, const Reply&);
bool handle_path(Core&, WindowEntry&, std::string_view, const Call&, const Reply&);
bool handle_shell(Core&, WindowEntry&, std::string_view, const Call&, const Reply&);
bool handle_tray(Core&, WindowEntry&, std::string_view, const Call&, const Reply&);

}  // namespace hx::fw::detail
