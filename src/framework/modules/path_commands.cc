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

// The folder a resolve_directory name stands for; nullopt for an unknown name or a folder
// this machine does not name.
std::optional<std::optional<fs::path>> directory(std::string_view name, std::string_view id) {
  namespace p = hx::platform;
  // Each row pairs a resolve_directory name with the XDG user-dir key and the folder name that
  // p::user_dir receives as its fallback.
  struct UserDir {
    std::string_view name, xdg, fallback;
  };
  static constexpr UserDir kUserDirs[] = {
      {"desktop", "DESKTOP", "Desktop"},      {"document", "DOCUMENTS", "Documents"},
      {"download", "DOWNLOAD", "Downloads"},  {"music", "MUSIC", "Music"},
      {"picture", "PICTURES", "Pictures"},    {"public", "PUBLICSHARE", "Public"},
      {"template", "TEMPLATES", "Templates"}, {"video", "VIDEOS", "Videos"}};
  // User folders are checked first; a known name always returns here with whatever p::user_dir
  // gives, so an absent folder comes back as an empty inner value, not as an unknown name.
  for (const auto& dir : kUserDirs) {
    if (name == dir.name) return p::user_dir(dir.xdg, dir.fallback);
  }
  if (name == "home") return p::home_dir();
  if (name == "config") return p::config_home();
  if (name == "data" || name == "localData") return p::data_home();
  if (name == "cache") return p::cache_home();
  if (name == "temp") return fs::temp_directory_path();
  if (name == "resource") return p::resource_dir();
  // Only the app folders depend on the identifier passed in as `id`; the folders above are the
  // same for every app.
  if (name == "appConfig") return p::config_dir(id);
  if (name == "appData" || name == "appLocalData") return p::data_dir(id);
  if (name == "appCache") return p::cache_dir(id);
  if (name == "appLog") return p::log_dir(id);
  // Only a name matched by none of the checks above reaches here, and the outer nullopt tells the
  // caller "unknown name" apart from "no such folder".
  return std::nullopt;
}

// Every path text of "paths", which must all be texts.
hx::Result<std::vector<std::string>> paths_of(const CallContext& call) {
  // A null, object or other non-array value fails, while an empty array succeeds with no parts.
  const nlohmann::json& given = call.args.value("paths");
  std::vector<std::string> out;
  if (given.is_array()) {
    for (const auto& item : given) {
      // The loop stops at the first non-text item, so the size check below catches it: ["a", 1,
      // "b"] collects one item against three given and fails.
      if (!item.is_string()) break;
      out.push_back(item.get<std::string>());
    }
    if (out.size() == given.size()) return out;
  }
  return hx::fail(invalid_args(call, "paths"));
}

// A row that works lexically on the path text the call names.
CommandSpec on_text(std::string name, nlohmann::json (*work)(const std::string&)) {
  return {.name = std::move(name),
          .args = {{"path", ArgKind::Text}},
          .body = [work](const CallContext& call) -> Answer { return work(call.args.text("path")); }};
}

// The lexical joins: of the parts alone, or from the working folder.
CommandSpec on_parts(std::string name, std::string (*work)(const std::vector<std::string>&)) {
  // A failure from paths_of is passed on as it is, so the page sees the invalid-argument text for
  // "paths".
  return {.name = std::move(name),
          .args = {{"paths", ArgKind::Any}},
          .body = [work](const CallContext& call) -> Answer {
            auto parts = paths_of(call);
            if (!parts) return hx::fail(parts.error());
            return work(*parts);
          }};
}

}  // namespace

const CommandTable& path_commands() {
  static const CommandTable table(
      {
          {.name = "resolve_directory",
           .args = {{"directory", ArgKind::NonEmptyText}, {"path", ArgKind::Text, nlohmann::json("")}},
           .body = [](const CallContext& call) -> Answer {
             const std::string name = call.args.text("directory");
             const std::string sub = call.args.text("path");
             // The app's identifier picks the app folders, and `name` picks which folder is read.
             const auto dir = directory(name, core_of(call).config.identity.identifier);
             // The two layers of `dir` give two different failures: an unknown name, and a known
             // folder this machine does not name.
             if (!dir) return hx::fail(fmt::format("unknown directory: {}", name));
             if (!*dir) return hx::fail(fmt::format("no {} directory on this machine", name));
             // An empty sub-path returns the folder text as it is; otherwise the parts are joined
             // and normalized, so "/home/u" with "../x" gives "/home/x", and an absolute "/etc"
             // does not restart the join but gives "/home/u/etc".
             return sub.empty() ? (*dir)->string() : join_paths({(*dir)->string(), sub});
           }},
          on_parts("join", [](const std::vector<std::string>& parts) { return join_paths(parts); }),
          on_parts("resolve",
                   [](const std::vector<std::string>& parts) {
                     std::error_code ec;
                     // The error_code overload keeps a failed lookup of the working folder from
                     // throwing; "/" then stands in as the base.
                     const auto cwd = fs::current_path(ec);
                     return resolve_paths(parts, ec ? std::string("/") : cwd.string());
                   }),
          on_text("normalize",
                  [](const std::string& path) -> nlohmann::json { return normalize_path(path); }),
          on_text("dirname", [](const std::string& path) -> nlohmann::json { return path_dirname(path); }),
          on_text("extname", [](const std::string& path) -> nlohmann::json { return path_extname(path); }),
          on_text("is_absolute",
                  [](const std::string& path) -> nlohmann::json { return path.starts_with('/'); }),
          {.name = "basename",
           .args = {{"path", ArgKind::Text}, {"ext", ArgKind::Text, nlohmann::json("")}},
           .body = [](const CallContext& call) -> Answer {
             const std::string ext = call.args.text("ext");
             std::string base = path_basename(call.args.text("path"));
             // Only a strict suffix is cut, so "a.txt" with ".txt" gives "a" while ".txt" stays
             // ".txt"; the match is plain text, so "txt" turns "a.txt" into "a.".
             if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext))
               base.resize(base.size() - ext.size());
             return base;
           }},
      },
      module_refusals());
  return table;
}

}  // namespace hx::fw::detail
