// Page-built menus on the window's own menu layer: predefined items act as the application
// menu's standard kinds, and a page's window menu takes the place of the window's menu bar.
#include <algorithm>
#include <array>

#include "framework/menu.h"
#include "framework/menu_gtk.h"

namespace hx::fw::detail {
namespace {

// Maps the page's predefined names onto the menu layer's standard kinds; a name missing here falls
// through both lookups below.
constexpr std::array<std::pair<std::string_view, MenuKind>, 12> kStandard = {{
    {"Separator", MenuKind::Separator},
    {"Undo", MenuKind::Undo},
    {"Redo", MenuKind::Redo},
    {"Cut", MenuKind::Cut},
    {"Copy", MenuKind::Copy},
    {"Paste", MenuKind::Paste},
    {"SelectAll", MenuKind::SelectAll},
    {"Minimize", MenuKind::Minimize},
    {"Maximize", MenuKind::Maximize},
    {"Fullscreen", MenuKind::FullScreen},
    {"CloseWindow", MenuKind::CloseWindow},
    {"Quit", MenuKind::Quit},
}};

std::optional<MenuKind> kind_of(std::string_view predefined) {
  const auto it = std::ranges::find(kStandard, predefined, &std::pair<std::string_view, MenuKind>::first);
  if (it == kStandard.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// A name with no standard kind is shown as its own text.
std::string_view standard_item_label(std::string_view predefined) {
  const auto kind = kind_of(predefined);
  return kind ? standard_item(*kind).label : predefined;
}

// Runs the standard action through a bare MenuEntry that carries only the kind; unknown names do
// nothing.
void run_standard_item(WindowEntry& entry, std::string_view predefined) {
  if (const auto kind = kind_of(predefined)) {
    MenuEntry item;
    item.kind = *kind;
    run_menu_entry(entry, item);
  }
}

// Created on first use and kept in the entry, so every later call for the same window returns the
// same group.
GtkAccelGroup* window_accelerators(WindowEntry& entry) {
  if (entry.accelerators == nullptr) {
    entry.accelerators = gtk_accel_group_new();
    gtk_window_add_accel_group(entry.window, entry.accelerators);
  }
  return entry.accelerators;
}

// The old bar is destroyed before the new one is stored, and passing null only removes it.
// Reordering to index 0 puts the bar above the web view, and apply_window_size then makes the
// window taller by the new bar's height.
void replace_menu_bar(WindowEntry& entry, GtkWidget* bar) {
  if (entry.menu_bar != nullptr) gtk_widget_destroy(entry.menu_bar);
  entry.menu_bar = bar;
  if (bar != nullptr) {
    gtk_box_pack_start(entry.layout, bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(entry.layout, bar, 0);
    gtk_widget_show_all(bar);
  }
  apply_window_size(entry);
}

}  // namespace hx::fw::detail
