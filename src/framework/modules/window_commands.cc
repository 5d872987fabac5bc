// The window module: what a page may read about windows, monitors and the cursor, and the
// one change it may make (the maximize toggle). Moving, resizing or closing windows is not
// offered to pages.
#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "framework/modules/modules.h"
#include "framework/modules/window_facts.h"
#include "platform/ascii_case.h"

namespace hx::fw::detail {
namespace {

// GTK's integer scale factor of the window; the getters below pass it along to turn logical sizes
// and positions into physical ones.
int scale_of(const WindowEntry& entry) { return gtk_widget_get_scale_factor(GTK_WIDGET(entry.window)); }

GdkWindowState state_of(const WindowEntry& entry) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry.window));
  // An unrealized window has no GdkWindow, so its state has no flags and every has_state check on
  // it answers false.
  return gdk != nullptr ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

bool has_state(const WindowEntry& entry, GdkWindowState flag) { return (state_of(entry) & flag) != 0; }

// The window's frame on screen (decorations included when the window manager draws them).
GdkRectangle frame_of(const WindowEntry& entry) {
  GdkRectangle frame{0, 0, 0, 0};
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry.window)); gdk != nullptr) {
    // A realized window reports its frame as the window manager draws it, decorations included.
    gdk_window_get_frame_extents(gdk, &frame);
  } else {
    // Without a GdkWindow only the size is known, so the position stays 0,0.
    gtk_window_get_size(entry.window, &frame.width, &frame.height);
  }
  return frame;
}

GdkDisplay* display_of(const WindowEntry& entry) { return gtk_widget_get_display(GTK_WIDGET(entry.window)); }

std::string theme_of(const WindowEntry& entry) {
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(entry.window));
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  // g_object_get hands back its own copy of the theme name, or null when none is set, which is why
  // it is freed below.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  // Lowercasing lets "Adwaita-Dark" match as well as "Adwaita-dark".
  const std::string theme = hx::ascii_lower(name != nullptr ? name : "");
  g_free(name);
  // Dark variants of GTK themes carry the word in their name ("Adwaita-dark").
  return prefer_dark || theme.find("dark") != std::string::npos ? "dark" : "light";
}

nlohmann::json all_monitors(GdkDisplay* display) {
  auto list = nlohmann::json::array();
  // Monitors are listed in GDK's index order.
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
    // Geometry is in logical pixels, so it is scaled to compare with the physical point: a monitor
    // at x 1920 with width 1920 and scale 2 holds physical x from 3840 up to, but not including,
    // 7680.
    if (x >= g.x * scale && x < (g.x + g.width) * scale && y >= g.y * scale && y < (g.y + g.height) * scale) {
      return monitor_json(monitor);
    }
  }
  // A point on no monitor answers null.
  return nullptr;
}

nlohmann::json cursor_position(const WindowEntry& entry) {
  GdkDisplay* display = display_of(entry);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  // With no seat or no pointer the position stays 0,0.
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  int x = 0;
  int y = 0;
  if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
  // The pointer position is scaled by the calling window's factor, not by the factor of the
  // monitor under the pointer.
  return physical_position(x, y, scale_of(entry));
}

void toggle_maximize(WindowEntry& entry) {
  // A window that cannot be resized is left as it is, with no failure, which matches
  // is_maximizable answering false for it.
  if (!gtk_window_get_resizable(entry.window)) return;
  if (gtk_window_is_maximized(entry.window)) {
    gtk_window_unmaximize(entry.window);
  } else {
    gtk_window_maximize(entry.window);
  }
}

// A getter of the window the call names (the calling one by default).
CommandSpec fact(std::string name, nlohmann::json (*read)(WindowEntry&)) {
  // The label argument names the window; window_arg looks it up and dereferences it without a null
  // check.
  return {.name = std::move(name),
          .args = {{"label", ArgKind::WindowLabel}},
          .body = [read](const CallContext& call) -> Answer { return read(window_arg(call)); }};
}

// A getter of the calling window.
CommandSpec own(std::string name, nlohmann::json (*read)(WindowEntry&)) {
  // Any label the page sends is ignored; the answer always concerns the window that made the call.
  return {.name = std::move(name),
          .body = [read](const CallContext& call) -> Answer { return read(caller_of(call)); }};
}

// Any non-zero gboolean becomes JSON true.
nlohmann::json flag(gboolean value) { return value != FALSE; }

}  // namespace

const CommandTable& window_commands() {
  using nlohmann::json;
  static const CommandTable table(
      {
          fact("scale_factor", [](WindowEntry& e) -> json { return scale_of(e); }),
          fact("inner_position", [](WindowEntry& e) { return view_position_on_screen(e); }),
          fact("outer_position",
               [](WindowEntry& e) {
                 // Taken from the frame extents, so an unrealized window reports 0,0.
                 const GdkRectangle frame = frame_of(e);
                 return physical_position(frame.x, frame.y, scale_of(e));
               }),
          fact("inner_size", [](WindowEntry& e) { return view_size(e); }),
          fact("outer_size",
               [](WindowEntry& e) {
                 const GdkRectangle frame = frame_of(e);
                 return physical_size(frame.width, frame.height, scale_of(e));
               }),
          fact("is_fullscreen",
               [](WindowEntry& e) -> json { return has_state(e, GDK_WINDOW_STATE_FULLSCREEN); }),
          fact("is_minimized",
               [](WindowEntry& e) -> json { return has_state(e, GDK_WINDOW_STATE_ICONIFIED); }),
          fact("is_maximized", [](WindowEntry& e) { return flag(gtk_window_is_maximized(e.window)); }),
          fact("is_focused", [](WindowEntry& e) { return flag(gtk_window_is_active(e.window)); }),
          fact("is_decorated", [](WindowEntry& e) { return flag(gtk_window_get_decorated(e.window)); }),
          // GTK offers maximizing exactly to resizable windows.
          fact("is_resizable", [](WindowEntry& e) { return flag(gtk_window_get_resizable(e.window)); }),
          fact("is_maximizable", [](WindowEntry& e) { return flag(gtk_window_get_resizable(e.window)); }),
          // GTK has no per-window switch: every normal top-level window can be iconified.
          fact("is_minimizable",
               [](WindowEntry& e) -> json {
                 // Dialogs, utility windows and other hinted windows answer false.
                 return gtk_window_get_type_hint(e.window) == GDK_WINDOW_TYPE_HINT_NORMAL;
               }),
          fact("is_closable", [](WindowEntry& e) { return flag(gtk_window_get_deletable(e.window)); }),
          fact("is_visible",
               [](WindowEntry& e) { return flag(gtk_widget_get_visible(GTK_WIDGET(e.window))); }),
          fact("is_enabled",
               [](WindowEntry& e) { return flag(gtk_widget_get_sensitive(GTK_WIDGET(e.window))); }),
          fact("title",
               [](WindowEntry& e) -> json {
                 const char* title = gtk_window_get_title(e.window);
                 // A window with no title answers an empty text, never null.
                 return std::string(title != nullptr ? title : "");
               }),
          fact("current_monitor",
               [](WindowEntry& e) -> json {
                 GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(e.window));
                 // Before the window is realized there is no monitor to find, so the answer is
                 // null.
                 return gdk != nullptr ? monitor_json(gdk_display_get_monitor_at_window(display_of(e), gdk))
                                       : json(nullptr);
               }),
          fact("theme", [](WindowEntry& e) -> json { return theme_of(e); }),
          fact("is_always_on_top",
               [](WindowEntry& e) -> json { return has_state(e, GDK_WINDOW_STATE_ABOVE); }),
          fact("internal_toggle_maximize",
               [](WindowEntry& e) -> json {
                 // Listed as a fact so it acts on the window the label names; it answers null
                 // whether or not anything changed.
                 toggle_maximize(e);
                 return nullptr;
               }),
          {.name = "get_all_windows",
           .body = [](const CallContext& call) -> Answer {
             auto labels = json::array();
             // Every window's label is listed in the iteration order of core.windows.
             for (const auto& [label, window] : core_of(call).windows) labels.push_back(label);
             return labels;
           }},
          own("primary_monitor",
              [](WindowEntry& e) { return monitor_json(gdk_display_get_primary_monitor(display_of(e))); }),
          own("available_monitors", [](WindowEntry& e) { return all_monitors(display_of(e)); }),
          {.name = "monitor_from_point",
           .args = {{"x", ArgKind::Number}, {"y", ArgKind::Number}},
           .body = [](const CallContext& call) -> Answer {
             // The calling window's display is searched, with x and y taken as physical
             // coordinates.
             return monitor_at(display_of(caller_of(call)), call.args.number("x"), call.args.number("y"));
           }},
          own("cursor_position", [](WindowEntry& e) { return cursor_position(e); }),
          // Android activities and iOS scenes have no counterpart on a Linux desktop.
          {.name = "activity_name", .mode = Mode::NotSupported},
          {.name = "scene_identifier", .mode = Mode::NotSupported},
      },
      module_refusals());
  return table;
}

}  // namespace hx::fw::detail
