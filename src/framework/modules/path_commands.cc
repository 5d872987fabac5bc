// The path module: the user's and the app's folders, and path texts worked on lexically
// (nothing here touches the disk).
#include <filesystem>
#include <fmt/format.h>

#include "framework/modules/args.h"
#include "framework/modules/modules.h"
#include "framework/modules/path_text.h"
#include "platform/paths.h"
#include "platform/xdg_dirs.h"

namespace hx::fw::detail {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> below(std::optional<fs::path> base, std::string_view name) {
  if (!base) return std::nullopt;
  return *base / name;
}

// The folder a resolve_directory name stands for; nullopt for an unknown name or a folder
// this machine does not name.
std::optional<std::optional<fs::path>> directory(std::string_view name, std::string_view id) {
  namespace p = hx::platform;
  struct UserDir {
    std::string_view name, xdg, fallback;
  };
  static constexpr UserDir kUserDirs[] = {
      {"desktop", "DESKTOP", "Desktop"},   {"document", "DOCUMENTS", "Documents"},
      {"download", "DOWNLOAD", "Downloads"}, {"music", "MUSIC", "Music"},
      {"picture", "PICTURES", "Pictures"}, {"public", "PUBLICSHARE", "Public"},
      {"template", "TEMPLATES", "Templates"}, {"video", "VIDEOS", "Videos"}};
  for (const auto& dir : kUserDirs) {
    if (name == dir.name) return p::user_dir(dir.xdg, dir.fallback);
  }
  if (name == "home") return p::home_dir();
  if (name == "config") return p::config_home();
  if (name == "data" || name == "localData") return p::data_home();
  if (name == "cache") return p::cache_home();
  if (name == "temp") return fs::temp_directory_path();
  if (name == "resource") return p::resource_dir();
  if (name == "appConfig") return below(p::config_home(), id);
  if (name == "appData" || name == "appLocalData") return p::data_dir(id);
  if (name == "appCache") return below(p::cache_home(), id);
  if (name == "appLog") return p::log_dir(id);
  return std::nullopt;
}

std::optional<std::vector<std::string>> paths_arg(const Call& call, const Reply& reply) {
  const auto it = call.args.find("paths");
  std::vector<std::string> out;
  if (it != call.args.end() && it->is_array()) {
    for (const auto& item : *it) {
      if (!item.is_string()) break;
      out.push_back(item.get<std::string>());
    }
    if (out.size() == it->size()) return out;
  }
  reply.reject(invalid_args(call, "paths"));
  return std::nullopt;
}

}  // namespace

bool handle_path(Core& core, WindowEntry&, std::string_view command, const Call& call,
                 const Reply& reply) {
  if (command == "resolve_directory") {
    auto name = text_arg(call, "directory", reply);
    if (!name) return true;
    auto sub = optional_string(call, "path", "", reply);
    if (!sub) return true;
    const auto dir = directory(*name, core.config.identity.identifier);
    if (!dir) {
      reply.reject(fmt::format("unknown directory: {}", *name));
    } else if (!*dir) {
      reply.reject(fmt::format("no {} directory on this machine", *name));
    } else {
      reply.resolve(sub->empty() ? (*dir)->string() : join_paths({(*dir)->string(), *sub}));
    }
    return true;
  }
  if (command == "join" || command == "resolve") {
    auto parts = paths_arg(call, reply);
    if (!parts) return true;
    if (command == "join") {
      reply.resolve(join_paths(*parts));
    } else {
      std::error_code ec;
      const auto cwd = fs::current_path(ec);
      reply.resolve(resolve_paths(*parts, ec ? std::string("/") : cwd.string()));
    }
    return true;
  }
  if (command != "normalize" && command != "dirname" && command != "basename" &&
      command != "extname" && command != "is_absolute") {
    return false;
  }
  auto path = string_arg(call, "path", reply);
  if (!path) return true;
  if (command == "normalize") {
    reply.resolve(normalize_path(*path));
  } else if (command == "dirname") {
    reply.resolve(path_dirname(*path));
  } else if (command == "extname") {
    reply.resolve(path_extname(*path));
  } else if (command == "is_absolute") {
    reply.resolve(path->starts_with('/'));
  } else {
    auto ext = optional_string(call, "ext", "", reply);
    if (!ext) return true;
    std::string base = path_basename(*path);
    if (!ext->empty() && base.size() > ext->size() && base.ends_with(*ext)) {
      base.resize(base.size() - ext->size());
    }
    reply.resolve(base);
  }
  return true;
}

}  // namespace hx::fw::detail
