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

struct ModuleSlot {
  std::string_view name;
  const CommandTable& (*table)();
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

const CommandTable& app_commands();
const CommandTable& deep_link_commands();
const CommandTable& event_commands();
const CommandTable& os_commands();
const CommandTable& process_commands();
const CommandTable& resources_commands();
const CommandTable& webview_commands();
const CommandTable& window_commands();

const CommandTable& dialog_commands();
const CommandTable& fs_commands();
const CommandTable& image_commands();
const CommandTable& menu_commands();
const CommandTable& notification_commands();
const CommandTable& opener_commands();
const CommandTable& path_commands();
const CommandTable& shell_commands();
const CommandTable& tray_commands();

}  // namespace hx::fw::detail
