#pragma once
// The XDG base and user folders beyond those paths.h names, for the path module's look-ups.
#include <filesystem>
#include <optional>
#include <string_view>

namespace hx::platform {

// $XDG_CONFIG_HOME, else ~/.config; $XDG_CACHE_HOME, else ~/.cache (absolute values only).
std::optional<std::filesystem::path> config_home();
std::optional<std::filesystem::path> cache_home();

// An XDG user directory ("DESKTOP", "DOCUMENTS", ...) from $XDG_CONFIG_HOME/user-dirs.dirs,
// else ~/<fallback>.
std::optional<std::filesystem::path> user_dir(std::string_view name, std::string_view fallback);

// Parses the value of XDG_<name>_DIR out of a user-dirs.dirs text, with "$HOME" expanded.
std::optional<std::filesystem::path> parse_user_dirs(std::string_view text, std::string_view name,
                                                     const std::filesystem::path& home);

}  // namespace hx::platform
