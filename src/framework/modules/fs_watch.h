#pragma once
// Watches on files and folders inside the file-system scope (plugin:fs|watch / unwatch):
// GIO's file monitors on folders held open inside Downloads, each change sent to the
// watching window as the event "hx://fs-watch".
#include <vector>

#include "framework/commands.h"

namespace hx::fw::detail {

// The rows "watch" and "unwatch" of the fs module's table.
std::vector<CommandSpec> fs_watch_commands();

}  // namespace hx::fw::detail
