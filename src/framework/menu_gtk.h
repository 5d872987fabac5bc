#pragma once
// Page-built menus shown on GTK: rendered afresh from the model each time they are shown, so
// an item standing in several menus, or changed after it was shown, is always current.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core.h"
#include "framework/menu.h"
#include "framework/page_menu.h"

namespace hx::fw::detail {

// A GtkMenu (popup, tray) or GtkMenuBar (window menu) of `menu`'s items. Chosen items act in
// `target` (the window whose page the menu event also names).
GtkWidget* render_page_menu(Core& core, const std::string& target, const PageMenuItem& menu, bool bar);

// A pixbuf of the image's pixels (the caller unrefs it).
GdkPixbuf* image_pixbuf(const Image& image);

// Shows `menu` as a popup at the pointer over `entry`'s window.
void popup_page_menu(Core& core, WindowEntry& entry, const PageMenuItem& menu);

// Where page menus meet the window's own menu layer.
std::string_view standard_item_label(std::string_view predefined);
void run_standard_item(WindowEntry& entry, std::string_view predefined);
// Puts `bar` (or nothing, for null) above the window's web view in place of its current bar.
void replace_menu_bar(WindowEntry& entry, GtkWidget* bar);
GtkAccelGroup* window_accelerators(WindowEntry& entry);

// modules/tray_commands.cc: tray menus are renderings too, built again after a menu changes.
void refresh_tray_menus(Core& core);

}  // namespace hx::fw::detail
