#pragma once
// The setup routine, called once the main window exists.
#include "framework/app.h"
#include "platform/result.h"

namespace hx::shell {

// In this order: the application menu, the menu-event handler, the deep-link listener, the
// background update check, the sidecar's start threads. A menu that cannot be set ends
// setup with its error before the rest.
hx::Result<void> setup_app(hx::fw::AppHandle app);

}  // namespace hx::shell
