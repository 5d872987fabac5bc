#pragma once
// Watches on files and folders inside the file-system scope (plugin:fs|watch / unwatch):
// GIO's file monitors on folders held open inside Downloads, each change sent to the
// watching window as the event "hx://fs-watch".
#include <string_view>

#include "framework/core.h"

namespace hx::fw::detail {

// True when `command` is "watch" or "unwatch" (answered through `reply`).
bool handle_fs_watch(Core& core, WindowEntry& entry, std::string_view command, const Call& call,
                     const Reply& reply);

}  // namespace hx::fw::detail
