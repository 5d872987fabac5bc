#pragma once
// The setup routine, called once the main window exists.
#include "framework/app.h"
#include "platform/result.h"

namespace hx::shell {

// Starts the background update check, then the sidecar's start threads. The application
// menu and the deep-link listener join here, before them, when they are built.
hx::Result<void> setup_app(hx::fw::AppHandle app);

}  // namespace hx::shell
