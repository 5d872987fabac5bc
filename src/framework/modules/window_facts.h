#pragma once
// Facts about windows, web views and monitors as the page reads them: sizes and positions in
// physical pixels (GTK's logical pixels times the scale factor), monitors as plain records.
#include <nlohmann/json.hpp>
#include <string>

#include "framework/core.h"

namespace hx::fw::detail {

nlohmann::json physical_size(int width, int height, int scale);
nlohmann::json physical_position(int x, int y, int scale);

// The web view's area and its place: inside the window, or on the screen.
nlohmann::json view_size(const WindowEntry& entry);
nlohmann::json view_position_in_window(const WindowEntry& entry);
nlohmann::json view_position_on_screen(const WindowEntry& entry);

// {name, position, size, workArea: {position, size}, scaleFactor}; null for no monitor.
nlohmann::json monitor_json(GdkMonitor* monitor);

}  // namespace hx::fw::detail
