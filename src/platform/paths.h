#pragma once
// Where the application's folders are on this machine: resources beside the executable, the
// user's home, the app's data, log, cache and config folders under the XDG homes, and the
// Downloads folder.
#include <filesystem>
#include <optional>
#include <string_view>

namespace hx::platform {

// The folder that holds the running executable (resources such as "binaries" live there).
std::optional<std::filesystem::path> resource_dir();

// HOME, else the password database entry of the current user.
std::optional<std::filesystem::path> home_dir();

// HOME, else USERPROFILE, each used as it is set (an empty value counts, naming the current
// folder); none when neither is set. The task runner's home folder: unlike home_dir() it never
// falls back to the password database, so an environment without either writes no records.
std::optional<std::filesystem::path> environment_home();

// $XDG_DATA_HOME (absolute only), else ~/.local/share.
std::optional<std::filesystem::path> data_home();

// <data home>/<identifier>: the application's data folder (web-view data lives here too).
std::optional<std::filesystem::path> data_dir(std::string_view identifier);

// <data home>/<identifier>/logs.
std::optional<std::filesystem::path> log_dir(std::string_view identifier);

// <cache home>/<identifier>: the web view's cache.
std::optional<std::filesystem::path> cache_dir(std::string_view identifier);

// <config home>/<identifier>: nothing of the app writes there.
std::optional<std::filesystem::path> config_dir(std::string_view identifier);

// The XDG download directory from $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Downloads.
std::optional<std::filesystem::path> download_dir();

// Parses the value of XDG_DOWNLOAD_DIR out of a user-dirs.dirs text, with "$HOME" expanded.
// Exposed for tests; nullopt when the file names no usable download folder.
std::optional<std::filesystem::path> parse_user_dirs_download(std::string_view text,
                                                              const std::filesystem::path& home);

}  // namespace hx::platform
