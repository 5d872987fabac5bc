#pragma once
// Opening a URL with the desktop's default handler.
#include "framework/app.h"
#include "lib/shell_commands.h"

namespace hx::shell {

// The framework's opener when it has one, else the desktop's `gio open`, started and
// released (we never wait for the browser).
UrlOpener system_url_opener(hx::fw::AppHandle app);

}  // namespace hx::shell
