#include "framework/drag_drop.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <string_view>

#include "framework/core.h"
#include "platform/app_log.h"

namespace hx::fw {

std::vector<std::string> file_paths_from_uris(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const auto& uri : uris) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    // A file of another machine is no path of ours.
    const bool local = host == nullptr || std::string_view(host) == "localhost";
    if (path != nullptr && local) {
      // The page receives paths as JSON text and hands them back to read the file: a name
      // that is not UTF-8 could not come back unchanged.
      if (g_utf8_validate(path, -1, nullptr)) {
        paths.emplace_back(path);
      } else {
        hx::app_log(spdlog::level::warn, "dropped file left out, its name is not UTF-8: {}", uri);
      }
    }
    g_free(path);
    g_free(host);
  }
  return paths;
}

std::vector<std::string> announced_paths(bool from_application, const std::vector<std::string>& uris) {
  if (from_application) return {};
  return file_paths_from_uris(uris);
}

namespace detail {
namespace {

nlohmann::json paths_payload(const std::vector<std::string>& paths) {
  return nlohmann::json{{"paths", paths}};
}

struct LeaveCheck {
  Core* core;
  std::string label;
};

gboolean finish_drag(gpointer data) {
  auto* check = static_cast<LeaveCheck*>(data);
  if (auto* entry = check->core->find(check->label); entry != nullptr && entry->dragging) {
    if (!entry->dropped) {
      entry->core->emit(&entry->label, std::string(kDragLeaveEvent), nullptr);
    }
    entry->dragging = false;
    entry->dropped = false;
    entry->drag_paths.clear();
  }
  delete check;
  return G_SOURCE_REMOVE;
}

// WebKit asks for the drag's data while the pointer moves over the view. A source widget
// exists only for a drag that began in this process.
void on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                  gpointer user) {
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return;
  std::vector<std::string> list;
  for (gchar** u = uris; *u != nullptr; ++u) list.emplace_back(*u);
  g_strfreev(uris);
  drag_data_seen(*static_cast<WindowEntry*>(user), gtk_drag_get_source_widget(context) != nullptr, list);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer user) {
  drag_dropped(*static_cast<WindowEntry*>(user));
  return FALSE;  // WebKit still gives the page its own drop events
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer user) {
  drag_left(*static_cast<WindowEntry*>(user));
}

}  // namespace

// The first file list seen is the drag's, and it is announced to the window's pages once.
void drag_data_seen(WindowEntry& entry, bool from_application, const std::vector<std::string>& uris) {
  auto paths = announced_paths(from_application, uris);
  if (paths.empty() || entry.dragging) return;
  entry.dragging = true;
  entry.dropped = false;
  entry.drag_paths = std::move(paths);
  entry.core->emit(&entry.label, std::string(kDragEnterEvent), paths_payload(entry.drag_paths));
}

void drag_dropped(WindowEntry& entry) {
  if (entry.dragging && !entry.drag_paths.empty()) {
    entry.dropped = true;
    entry.dropped_paths = entry.drag_paths;
    entry.core->emit(&entry.label, std::string(kDragDropEvent), paths_payload(entry.drag_paths));
  }
}

// GTK sends drag-leave just before drag-drop, so whether the drag was left or dropped is
// decided once the current events are handled.
void drag_left(WindowEntry& entry) {
  if (!entry.dragging) return;
  g_idle_add(finish_drag, new LeaveCheck{entry.core, entry.label});
}

void connect_drag_drop(WebKitWebView* view, WindowEntry& entry) {
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), &entry);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &entry);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), &entry);
}

}  // namespace detail
}  // namespace hx::fw
