// The window module: what a page may read about windows, monitors and the cursor, and the
// one change it may make (the maximize toggle). Moving, resizing or closing windows is not
// offered to pages.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "framework/modules/args.h"
#include "framework/modules/modules.h"
#include "framework/modules/window_facts.h"

namespace hx::fw::detail {
namespace {

int scale_of(const WindowEntry& entry) { return gtk_widget_get_scale_factor(GTK_WIDGET(entry.window)); }

GdkWindowState state_of(const WindowEntry& entry) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry.window));
  return gdk != nullptr ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

bool has_state(const WindowEntry& entry, GdkWindowState flag) { return (state_of(entry) & flag) != 0; }

// The window's frame on screen (decorations included when the window manager draws them).
GdkRectangle frame_of(const WindowEntry& entry) {
  GdkRectangle frame{0, 0, 0, 0};
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry.window)); gdk != nullptr) {
    gdk_window_get_frame_extents(gdk, &frame);
  } else {
    gtk_window_get_size(entry.window, &frame.width, &frame.height);
  }
  return frame;
}

GdkDisplay* display_of(const WindowEntry& entry) {
  return gtk_widget_get_display(GTK_WIDGET(entry.window));
}

std::string theme_of(const WindowEntry& entry) {
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(entry.window));
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  std::string theme = name != nullptr ? name : "";
  g_free(name);
  std::ranges::transform(theme, theme.begin(), [](unsigned char c) { return std::tolower(c); });
  // Dark variants of GTK themes carry the word in their name ("Adwaita-dark").
  return prefer_dark || theme.find("dark") != std::string::npos ? "dark" : "light";
}

nlohmann::json all_monitors(GdkDisplay* display) {
  auto list = nlohmann::json::array();
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  }
  return list;
}

// The monitor whose area holds the physical point, or null.
nlohmann::json monitor_at(GdkDisplay* display, double x, double y) {
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    if (x >= g.x * scale && x < (g.x + g.width) * scale && y >= g.y * scale &&
        y < (g.y + g.height) * scale) {
      return monitor_json(monitor);
    }
  }
  return nullptr;
}

nlohmann::json cursor_position(const WindowEntry& entry) {
  GdkDisplay* display = display_of(entry);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  int x = 0;
  int y = 0;
  if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
  return physical_position(x, y, scale_of(entry));
}

void toggle_maximize(WindowEntry& entry) {
  if (!gtk_window_get_resizable(entry.window)) return;
  if (gtk_window_is_maximized(entry.window)) {
    gtk_window_unmaximize(entry.window);
  } else {
    gtk_window_maximize(entry.window);
  }
}

std::optional<double> number_arg(const Call& call, const char* key, const Reply& reply) {
  const auto it = call.args.find(key);
  if (it == call.args.end() || !it->is_number()) {
    reply.reject(invalid_args(call, key));
    return std::nullopt;
  }
  return it->get<double>();
}

// Answers the getters that read one window; false for a command it does not know.
bool window_fact(Core& core, WindowEntry& caller, std::string_view command, const Call& call,
                 const Reply& reply) {
  static const std::set<std::string_view, std::less<>> kKnown = {
      "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
      "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
      "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible",
      "is_enabled", "title", "current_monitor", "theme", "is_always_on_top",
      "internal_toggle_maximize"};
  if (!kKnown.contains(command)) return false;
  WindowEntry* target = target_window(core, caller, call, reply);
  if (target == nullptr) return true;
  WindowEntry& e = *target;
  GtkWindow* w = e.window;
  if (command == "scale_factor") {
    reply.resolve(scale_of(e));
  } else if (command == "inner_position") {
    reply.resolve(view_position_on_screen(e));
  } else if (command == "outer_position") {
    const GdkRectangle frame = frame_of(e);
    reply.resolve(physical_position(frame.x, frame.y, scale_of(e)));
  } else if (command == "inner_size") {
    reply.resolve(view_size(e));
  } else if (command == "outer_size") {
    const GdkRectangle frame = frame_of(e);
    reply.resolve(physical_size(frame.width, frame.height, scale_of(e)));
  } else if (command == "is_fullscreen") {
    reply.resolve(has_state(e, GDK_WINDOW_STATE_FULLSCREEN));
  } else if (command == "is_minimized") {
    reply.resolve(has_state(e, GDK_WINDOW_STATE_ICONIFIED));
  } else if (command == "is_maximized") {
    reply.resolve(gtk_window_is_maximized(w) != FALSE);
  } else if (command == "is_focused") {
    reply.resolve(gtk_window_is_active(w) != FALSE);
  } else if (command == "is_decorated") {
    reply.resolve(gtk_window_get_decorated(w) != FALSE);
  } else if (command == "is_resizable" || command == "is_maximizable") {
    // GTK offers maximizing exactly to resizable windows.
    reply.resolve(gtk_window_get_resizable(w) != FALSE);
  } else if (command == "is_minimizable") {
    // GTK has no per-window switch: every normal top-level window can be iconified.
    reply.resolve(gtk_window_get_type_hint(w) == GDK_WINDOW_TYPE_HINT_NORMAL);
  } else if (command == "is_closable") {
    reply.resolve(gtk_window_get_deletable(w) != FALSE);
  } else if (command == "is_visible") {
    reply.resolve(gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE);
  } else if (command == "is_enabled") {
    reply.resolve(gtk_widget_get_sensitive(GTK_WIDGET(w)) != FALSE);
  } else if (command == "title") {
    const char* title = gtk_window_get_title(w);
    reply.resolve(std::string(title != nullptr ? title : ""));
  } else if (command == "current_monitor") {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    reply.resolve(gdk != nullptr ? monitor_json(gdk_display_get_monitor_at_window(display_of(e), gdk))
                                 : nlohmann::json(nullptr));
  } else if (command == "theme") {
    reply.resolve(theme_of(e));
  } else if (command == "is_always_on_top") {
    reply.resolve(has_state(e, GDK_WINDOW_STATE_ABOVE));
  } else if (command == "internal_toggle_maximize") {
    toggle_maximize(e);
    reply.resolve(nullptr);
  }
  return true;
}

}  // namespace

bool handle_window(Core& core, WindowEntry& entry, std::string_view command, const Call& call,
                   const Reply& reply) {
  if (window_fact(core, entry, command, call, reply)) return true;
  if (command == "get_all_windows") {
    auto labels = nlohmann::json::array();
    for (const auto& [label, window] : core.windows) labels.push_back(label);
    reply.resolve(labels);
  } else if (command == "primary_monitor") {
    reply.resolve(monitor_json(gdk_display_get_primary_monitor(display_of(entry))));
  } else if (command == "available_monitors") {
    reply.resolve(all_monitors(display_of(entry)));
  } else if (command == "monitor_from_point") {
    auto x = number_arg(call, "x", reply);
    if (!x) return true;
    auto y = number_arg(call, "y", reply);
    if (!y) return true;
    reply.resolve(monitor_at(display_of(entry), *x, *y));
  } else if (command == "cursor_position") {
    reply.resolve(cursor_position(entry));
  } else if (command == "activity_name" || command == "scene_identifier") {
    // Android activities and iOS scenes have no counterpart on a Linux desktop.
    reply.reject(not_supported(command));
  } else {
    return false;
  }
  return true;
}

}  // namespace hx::fw::detail
