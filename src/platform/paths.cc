/*
 * Works out the application's folders from the environment and the password database. Each XDG
 * base variable counts only when absolute, and otherwise falls back to a folder under home_dir.
 * Per-app folders append the identifier, and a missing home carries through as nullopt. The
 * download folder comes from user-dirs.dirs under the config home: the file is read line by line,
 * the last usable entry wins, and ~/Downloads is the fallback. No folder is created or checked for
 * existence.
 */
#include "platform/paths.h"
#include "platform/xdg_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace hx::platform {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  // An empty value counts as unset, so HOME="" falls through to the password database in home_dir.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// XDG base directories must be absolute; a relative value is ignored, as the XDG base
// directory rules ask.
std::optional<fs::path> absolute_env(const char* name) {
  auto value = env(name);
  if (!value || !fs::path(*value).is_absolute()) return std::nullopt;
  return fs::path(*value);
}

std::optional<fs::path> base_dir(const char* variable, const char* below_home) {
  if (auto dir = absolute_env(variable)) return dir;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / below_home;
}

std::optional<fs::path> below(const std::optional<fs::path>& base, std::string_view name) {
  if (!base) return std::nullopt;
  return *base / name;
}

// The size > 1 test keeps "/" as the root; "/home/u//" becomes "/home/u".
fs::path without_trailing_slash(const fs::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text;
}

}  // namespace

std::optional<fs::path> config_home() { return base_dir("XDG_CONFIG_HOME", ".config"); }

std::optional<fs::path> cache_home() { return base_dir("XDG_CACHE_HOME", ".cache"); }

std::optional<fs::path> resource_dir() {
  std::error_code ec;
  // The link names the running executable's file, so its parent is the executable's folder.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

std::optional<fs::path> home_dir() {
  if (auto home = env("HOME")) return fs::path(*home);
  const long size_hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may give -1 when it has no limit; 16384 bytes is then the buffer size.
  std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return fs::path(found->pw_dir);
}

// getenv not returning null is the only test here, so an empty HOME is still taken, unlike in
// home_dir.
std::optional<fs::path> environment_home() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    if (const char* value = std::getenv(name)) return fs::path(value);
  }
  return std::nullopt;
}

std::optional<fs::path> data_home() { return base_dir("XDG_DATA_HOME", ".local/share"); }

std::optional<fs::path> data_dir(std::string_view identifier) { return below(data_home(), identifier); }

// Logs sit under the data folder, so log_dir is absent whenever data_dir is.
std::optional<fs::path> log_dir(std::string_view identifier) { return below(data_dir(identifier), "logs"); }

std::optional<fs::path> cache_dir(std::string_view identifier) { return below(cache_home(), identifier); }

std::optional<fs::path> config_dir(std::string_view identifier) { return below(config_home(), identifier); }

std::optional<fs::path> parse_user_dirs(std::string_view text, std::string_view name, const fs::path& home) {
  const std::string key = "XDG_" + std::string(name) + "_DIR=";
  const std::string_view kKey = key;
  std::optional<fs::path> found;
  std::istringstream lines{std::string(text)};
  // Every matching line replaces the previous result, so the last one in the text wins.
  for (std::string line; std::getline(lines, line);) {
    std::string_view rest(line);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (!rest.starts_with(kKey)) continue;
    rest.remove_prefix(kKey.size());
    // The value must start with a quote; a lone '"' is too short to close.
    if (rest.size() < 2 || rest.front() != '"') continue;
    const auto close = rest.find('"', 1);
    if (close == std::string_view::npos) continue;
    std::string_view value = rest.substr(1, close - 1);
    // Only "$HOME/..." and absolute paths are valid.
    std::optional<fs::path> entry;
    if (value.starts_with("$HOME")) {
      // "$HOME/Downloads" leaves tail "Downloads", giving home / "Downloads". Leading slashes are
      // stripped so the join does not replace home with an absolute path.
      std::string_view tail = value.substr(5);
      while (tail.starts_with('/')) tail.remove_prefix(1);
      entry = home / tail;
    } else if (value.starts_with('/')) {
      entry = fs::path(value);
    }
    if (!entry) continue;
    // The home itself, however spelled ("$HOME/", "$HOME/.", "/home/u/"), is what the XDG
    // convention calls "no such folder".
    if (without_trailing_slash(entry->lexically_normal()) ==
        without_trailing_slash(home.lexically_normal())) {
      // A later entry naming the home cancels an earlier usable one.
      found.reset();
    } else {
      found = std::move(entry);
    }
  }
  return found;
}

std::optional<fs::path> parse_user_dirs_download(std::string_view text, const fs::path& home) {
  return parse_user_dirs(text, "DOWNLOAD", home);
}

std::optional<fs::path> user_dir(std::string_view name, std::string_view fallback) {
  auto home = home_dir();
  if (!home) return std::nullopt;
  if (auto config = config_home()) {
    std::ifstream in(*config / "user-dirs.dirs");
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      // An unreadable file, or one that names no usable folder, falls back to the default below.
      if (auto dir = parse_user_dirs(text.str(), name, *home)) return dir;
    }
  }
  // The fallback is returned without checking that the folder exists.
  return *home / fallback;
}

std::optional<fs::path> download_dir() { return user_dir("DOWNLOAD", "Downloads"); }

}  // namespace hx::platform
