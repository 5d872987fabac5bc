/*
 * Turns GTK's logical geometry of a window entry's web view, and of a monitor, into JSON in
 * physical pixels by multiplying every coordinate and extent by a scale factor. The view helpers
 * read the widget's allocation, or translate its origin into the window (adding the GdkWindow's
 * origin for the screen), then hand the numbers to physical_size or physical_position.
 * monitor_json treats a monitor's full geometry and its work area the same way, using the
 * monitor's own scale.
 */
#include "framework/modules/window_facts.h"

#include <fmt/format.h>

#include "framework/modules/args.h"

namespace hx::fw::detail {

// Example: a 400 by 300 logical area at scale 2 gives {"width": 800, "height": 600}.
nlohmann::json physical_size(int width, int height, int scale) {
  return {{"width", width * scale}, {"height", height * scale}};
}

nlohmann::json physical_position(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }

nlohmann::json view_size(const WindowEntry& entry) {
  auto* widget = GTK_WIDGET(entry.view);
  return physical_size(gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget),
                       gtk_widget_get_scale_factor(widget));
}

nlohmann::json view_position_in_window(const WindowEntry& entry) {
  auto* widget = GTK_WIDGET(entry.view);
  int x = 0;
  int y = 0;
  // Relative to the window's own content area, which is where a menu bar pushes it down.
  gtk_widget_translate_coordinates(widget, GTK_WIDGET(entry.window), 0, 0, &x, &y);
  return physical_position(x, y, gtk_widget_get_scale_factor(widget));
}

nlohmann::json view_position_on_screen(const WindowEntry& entry) {
  int x = 0;
  int y = 0;
  gtk_widget_translate_coordinates(GTK_WIDGET(entry.view), GTK_WIDGET(entry.window), 0, 0, &x, &y);
  // A window without a GdkWindow (not yet realized) adds no origin, so the result then stays
  // relative to the window rather than the screen.
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry.window)); gdk != nullptr) {
    int origin_x = 0;
    int origin_y = 0;
    gdk_window_get_origin(gdk, &origin_x, &origin_y);
    x += origin_x;
    y += origin_y;
  }
  return physical_position(x, y, gtk_widget_get_scale_factor(GTK_WIDGET(entry.view)));
}

nlohmann::json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  // Geometry and work area are both scaled by the monitor's factor, not by any view's.
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry;
  GdkRectangle work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  // The model may be null; the name is then JSON null rather than an empty string.
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model != nullptr ? nlohmann::json(model) : nlohmann::json(nullptr)},
          {"position", physical_position(geometry.x, geometry.y, scale)},
          {"size", physical_size(geometry.width, geometry.height, scale)},
          {"workArea",
           {{"position", physical_position(work.x, work.y, scale)},
            {"size", physical_size(work.width, work.height, scale)}}},
          {"scaleFactor", scale}};
}

}  // namespace hx::fw::detail
