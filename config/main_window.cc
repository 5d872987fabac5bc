/*
 * Fills the main window's configuration from the constants in main_window.h, with the product name
 * as its title; the window is centred, resizable, visible, focused, accepts dropped files and is
 * created at start.
 */
#include "config/main_window.h"

#include "halvanth/build_settings.h"

namespace hx::config {

hx::fw::WindowConfig main_window() {
  hx::fw::WindowConfig window;
  window.label = kMainWindowLabel;
  window.title = hx::settings::kProductName;
  window.url = kMainWindowPage;
  window.width = kMainWindowWidth;
  window.height = kMainWindowHeight;
  window.min_width = kMainWindowMinWidth;
  window.min_height = kMainWindowMinHeight;
  window.center = true;
  window.resizable = true;
  window.visible = true;
  window.focus = true;
  window.drag_drop_enabled = true;
  window.create = true;
  window.background = kMainWindowBackground;
  return window;
}

}  // namespace hx::config
