#pragma once
// The main window the framework opens at start: label "main" on the embedded "index.html".
#include <string_view>

#include "framework/config_types.h"

namespace hx::config {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowPage = "index.html";
inline constexpr double kMainWindowWidth = 1280;
inline constexpr double kMainWindowHeight = 800;
inline constexpr double kMainWindowMinWidth = 800;
inline constexpr double kMainWindowMinHeight = 600;
// Shown behind the page before it paints, so the window never flashes white.
inline constexpr hx::fw::Rgba kMainWindowBackground{250, 249, 245, 255};

hx::fw::WindowConfig main_window();

}  // namespace hx::config
