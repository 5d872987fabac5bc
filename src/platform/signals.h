#pragma once
// Process-level signal and exec plumbing for the application layer: the termination
// signals become one exit request, a child of the WebDriver driver follows its parent out,
// and a restart replaces the process image with the executable captured at start.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace hx::platform {

// SIGTERM, SIGINT and SIGHUP each call `on_signal(signo)` on a watcher thread of its own
// (never inside the signal handler). Installs once per process; later calls replace the
// callback. SIGPIPE is ignored as well, so a closed peer shows up as an error value.
void watch_exit_signals(std::function<void(int)> on_signal);

// Asks the kernel to send SIGTERM to this process when the thread that started it ends.
hx::Result<void> terminate_with_parent();

// The absolute path of the running executable, read once at start so a relaunch after an
// in-place update still starts the file on disk, not a deleted inode.
hx::Result<std::filesystem::path> current_executable();

// execv(path, argv), with the descriptor limit this process started with. Returns only on
// failure, with the reason.
hx::Result<void> relaunch(const std::filesystem::path& path, const std::vector<std::string>& argv);

}  // namespace hx::platform
