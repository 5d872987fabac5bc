#pragma once
// The application's log: level Info, four outputs in this order - standard output, the log
// folder's file under the default name, the log folder's "halvanth-desktop" file, standard
// output again - each file limited to 40,000 bytes and rotated. Every module logs under its
// own target (the logger's name), all sharing these outputs.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace hx::shell {

inline constexpr std::size_t kLogFileMaxBytes = 40'000;
// Rotation keeps one older file beside the current one.
inline constexpr std::size_t kLogFilesKept = 1;
inline constexpr std::string_view kShellLogTarget = "halvanth_desktop_lib";
inline constexpr std::string_view kProgramLogFile = "halvanth-desktop";

// The log targets of the modules; each gets a logger with the shared outputs.
inline constexpr std::string_view kLogTargets[] = {
    kShellLogTarget,
    "halvanth_desktop_lib::auth_proxy",
    "halvanth_desktop_lib::core_sidecar",
    "halvanth_desktop_lib::updater_ui",
};

// Installs the outputs and the targets' loggers, the shell's as the default logger. The log
// folder is made, or set, mode 0700 (make_folder_private); one it leaves as it is is named in a
// line of the log. Without a log folder (or when it cannot be created) only standard output is
// used. `default_name` is the first file's name without extension (the product name).
void install_logging(const std::optional<std::filesystem::path>& log_dir, std::string_view default_name);

}  // namespace hx::shell
