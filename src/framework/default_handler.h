#pragma once
// Opening a URI with the desktop's default handler for its scheme (GIO's registry of
// handlers), naming no program. No GTK or GIO types here.
#include <functional>
#include <string>

#include "platform/result.h"

namespace hx::fw {

using LaunchDone = std::function<void(hx::Result<void>)>;

// Callable from any thread. The launch starts on the default main context (the GTK loop in
// the application) and `done` runs there once, when the desktop has started the handler or
// has refused: the error is the desktop's reason ("No application is registered ...").
void launch_default_handler(const std::string& uri, LaunchDone done);

}  // namespace hx::fw
