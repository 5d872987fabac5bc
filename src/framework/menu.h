#pragma once
// The application menu as plain data: submenus of plain items (an identifier the menu-event
// handler receives), the standard kinds whose actions the menu layer supplies, and the About
// item with its metadata. No GTK here: the shell builds it and tests read it headless.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hx::fw {

enum class MenuKind {
  Item,  // a plain item: its identifier reaches the menu-event handler
  Separator,
  About,
  Services,
  Hide,
  HideOthers,
  ShowAll,
  Quit,
  CloseWindow,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  FullScreen,
  Minimize,
  Maximize,
};

struct AboutMetadata {
  std::string name;
  std::string version;
  std::string copyright;
  std::string website;
  std::string website_label;
  std::string support_email;  // shown beside the website when set
};

struct MenuEntry {
  MenuKind kind = MenuKind::Item;
  std::string id;                          // plain items only
  std::string label;                       // plain items and About; the others use the standard label
  std::optional<std::string> accelerator;  // "CmdOrCtrl+Shift+N"
  std::optional<AboutMetadata> about;      // About only
};

struct Submenu {
  std::string label;
  std::vector<MenuEntry> entries;
};

struct Menu {
  std::vector<Submenu> submenus;
};

// The label and accelerator a standard kind carries in this menu layer ("" = none).
struct StandardItem {
  std::string_view label;
  std::string_view accelerator;
};
StandardItem standard_item(MenuKind kind);

// True for the kinds that only make sense in a macOS application menu (services, hide, hide
// others, show all); this menu layer leaves them out.
bool platform_omits(MenuKind kind);

// The entries as this layer shows them: the omitted kinds dropped, then separators merged so
// that none leads, trails or follows another.
std::vector<MenuEntry> shown_entries(const std::vector<MenuEntry>& entries);

// "CmdOrCtrl+Shift+N" -> "<Control><Shift>n", the toolkit's accelerator syntax; nullopt for a
// text this layer cannot read (the item then has no accelerator).
std::optional<std::string> toolkit_accelerator(std::string_view accelerator);

}  // namespace hx::fw
