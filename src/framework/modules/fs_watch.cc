// Each watched path is held as a folder descriptor from the scope walk, and GIO monitors the
// folder through /proc/self/fd, so a link swapped in after the check cannot point the watch
// elsewhere. GIO monitors one folder's own entries; a recursive watch is refused rather than
// silently reporting less than asked.
#include "framework/modules/fs_watch.h"

#include <fmt/format.h>
#include <gio/gio.h>

#include <memory>
#include <optional>
#include <vector>

#include "framework/modules/args.h"
#include "framework/modules/fs_scope.h"
#include "framework/modules/modules.h"

namespace hx::fw::detail {
namespace {

constexpr const char* kWatchEvent = "hx://fs-watch";

struct Watch;

// One watched path: the folder held open, the file's name in it ("" to watch the folder).
struct WatchedPath {
  Watch* watch = nullptr;
  hx::platform::Fd folder;
  std::string name;
  std::string page_path;  // as the page named it
  std::string base;       // the folder as the page names it: page_path, or its parent for a file
  GFile* root = nullptr;
  GFileMonitor* monitor = nullptr;
};

// A page's watch, held by resource id; created, fed and dropped on the GTK thread.
struct Watch {
  Core* core = nullptr;
  std::string label;
  long long rid = 0;
  std::vector<std::unique_ptr<WatchedPath>> paths;
  ~Watch() {
    for (auto& path : paths) {
      if (path->monitor != nullptr) {
        g_signal_handlers_disconnect_by_data(path->monitor, path.get());
        g_file_monitor_cancel(path->monitor);
        g_object_unref(path->monitor);
      }
      if (path->root != nullptr) g_object_unref(path->root);
    }
  }
};

const char* kind_of(GFileMonitorEvent event) {
  switch (event) {
    case G_FILE_MONITOR_EVENT_CREATED:
    case G_FILE_MONITOR_EVENT_MOVED_IN: return "create";
    case G_FILE_MONITOR_EVENT_CHANGED:
    case G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED: return "modify";
    case G_FILE_MONITOR_EVENT_DELETED:
    case G_FILE_MONITOR_EVENT_MOVED_OUT: return "remove";
    case G_FILE_MONITOR_EVENT_RENAMED: return "rename";
    default: return nullptr;  // hints and mount events say nothing about a file
  }
}

std::string basename_of(GFile* file) {
  char* name = g_file_get_basename(file);
  std::string out = name != nullptr ? name : "";
  g_free(name);
  return out;
}

void on_changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer data) {
  auto* path = static_cast<WatchedPath*>(data);
  const char* kind = kind_of(event);
  if (kind == nullptr || file == nullptr) return;
  nlohmann::json paths = nlohmann::json::array();
  if (g_file_equal(file, path->root)) {
    paths.push_back(path->page_path);  // the watched folder itself went away
  } else {
    // GIO names entries under the held folder's /proc path: the page gets its own names back.
    const std::string name = basename_of(file);
    const std::string renamed_to =
        other != nullptr && event == G_FILE_MONITOR_EVENT_RENAMED ? basename_of(other) : "";
    if (!path->name.empty() && name != path->name && renamed_to != path->name) return;
    paths.push_back(path->base + "/" + name);
    if (!renamed_to.empty()) paths.push_back(path->base + "/" + renamed_to);
  }
  Watch& watch = *path->watch;
  watch.core->emit(&watch.label, kWatchEvent, {{"rid", watch.rid}, {"kind", kind}, {"paths", paths}});
}

// The folder a page's file path lies in, as the page wrote it ("" for a file at "/").
std::string parent_text(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// One path, or a list of them; none of them empty.
hx::Result<std::vector<std::string>> paths_of(const CallContext& call) {
  const nlohmann::json& given = call.args.value("paths");
  std::vector<std::string> out;
  if (given.is_string() && !given.get<std::string>().empty()) {
    out.push_back(given.get<std::string>());
  } else if (given.is_array() && !given.empty()) {
    for (const auto& path : given) {
      if (!path.is_string() || path.get<std::string>().empty()) break;
      out.push_back(path.get<std::string>());
    }
    if (out.size() != given.size()) out.clear();
  }
  if (out.empty()) return hx::fail(invalid_args(call, "paths"));
  return out;
}

// Starts the monitors on the GTK thread, where GIO delivers their changes.
void start_watch(Core& core, const std::string& label, std::vector<std::unique_ptr<WatchedPath>> paths,
                 const Settle& settle) {
  auto watch = std::make_shared<Watch>();
  watch->core = &core;
  watch->label = label;
  watch->paths = std::move(paths);
  for (auto& path : watch->paths) {
    path->watch = watch.get();
    path->root = g_file_new_for_path(fmt::format("/proc/self/fd/{}", path->folder.get()).c_str());
    GError* error = nullptr;
    path->monitor = g_file_monitor_directory(path->root, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
    if (path->monitor == nullptr) {
      settle(hx::fail(
          fmt::format("{}: {}", path->page_path, error != nullptr ? error->message : "cannot watch")));
      g_clear_error(&error);
      return;
    }
    g_signal_connect(path->monitor, "changed", G_CALLBACK(on_changed), path.get());
  }
  watch->rid = core.resources.add(watch);
  settle(watch->rid);
}

// The scope walk may touch a slow disk: on the blocking pool, like every fs command; the
// monitors then start on the GTK thread.
void watch(const CallContext& call, Settle settle) {
  auto given = paths_of(call);
  if (!given) return settle(hx::fail(given.error()));
  const nlohmann::json& options = call.args.value("options");
  if (options.is_object() && options.value("recursive", false)) {
    return settle(hx::fail(not_supported(call.key + " with recursive")));
  }
  Core& core = core_of(call);
  core.handle().spawn_blocking([core = core.shared_from_this(), label = caller_of(call).label, settle,
                                given = std::move(*given)] {
    auto scope = open_fs_scope(core->access.global_scope("fs"));
    if (!scope) return settle(hx::fail(scope.error()));
    auto paths = std::make_shared<std::vector<std::unique_ptr<WatchedPath>>>();
    for (const auto& page_path : given) {
      auto target = scope->watch_target(page_path);
      if (!target) return settle(hx::fail(target.error()));
      auto path = std::make_unique<WatchedPath>();
      path->folder = std::move(target->folder);
      path->name = std::move(target->name);
      path->page_path = page_path;
      while (path->page_path.size() > 1 && path->page_path.ends_with('/')) path->page_path.pop_back();
      path->base = path->name.empty() ? path->page_path : parent_text(path->page_path);
      paths->push_back(std::move(path));
    }
    core->post_main([core, label, settle, paths] { start_watch(*core, label, std::move(*paths), settle); });
  });
}

}  // namespace

std::vector<CommandSpec> fs_watch_commands() {
  return {
      {.name = "watch",
       .args = {{"paths", ArgKind::Any}, {"options", ArgKind::Any, nlohmann::json::object()}},
       .mode = Mode::Later,
       .later = watch},
      {.name = "unwatch",
       .args = {held_rid<Watch>("no open resource")},
       .body = [](const CallContext& call) -> Answer {
         const long long rid = call.args.integer("rid");
         if (!core_of(call).resources.close(rid)) return hx::fail(fmt::format("no open resource {}", rid));
         return nullptr;
       }},
  };
}

}  // namespace hx::fw::detail
