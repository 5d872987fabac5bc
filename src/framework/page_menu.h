#pragma once
// Menus that pages build item by item through resource ids: containers (a menu, a submenu)
// hold their children by reference, so one item may stand in several menus and a change to it
// shows everywhere. Plain data on the GTK thread; the GTK side renders it afresh when shown.
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace hx::fw::detail {

struct Image;

enum class PageItemKind { Menu, Submenu, MenuItem, Check, Icon, Predefined };

struct PageMenuItem {
  PageItemKind kind = PageItemKind::MenuItem;
  long long rid = 0;  // its resource id, set when the table takes it
  std::string id;     // the page's identifier, sent with the menu event when it is chosen
  std::string text;
  bool enabled = true;
  bool checked = false;                              // Check items
  std::optional<std::string> accelerator;            // "CmdOrCtrl+Shift+N"
  std::shared_ptr<const Image> icon;                 // Icon items
  std::string predefined;                            // Predefined items: "Separator", "Copy", ...
  std::vector<std::shared_ptr<PageMenuItem>> items;  // Menu and Submenu

  bool is_container() const { return kind == PageItemKind::Menu || kind == PageItemKind::Submenu; }
};

// "Menu", "Submenu", "MenuItem", "Check", "Icon", "Predefined" and back.
std::optional<PageItemKind> page_item_kind(std::string_view name);
std::string_view page_item_kind_name(PageItemKind kind);

// The predefined items this menu layer knows.
bool known_predefined(std::string_view name);

// A new item of `kind` from the page's options (icons and children are set by the caller,
// which resolves their resource ids): {id?, text?, enabled?, checked?, accelerator?, item?}.
// Without an id the item gets `fallback_id`.
hx::Result<PageMenuItem> page_item_from(PageItemKind kind, const nlohmann::json& options,
                                        std::string fallback_id);

// {rid, kind, id}: how the page names an item it gets back.
nlohmann::json page_item_ref(const PageMenuItem& item);

// Puts `children` into `menu` at `position` (size() = the end). Refuses a position past the
// end, a non-container, a Menu as a child, and a child that would contain its own parent.
hx::Result<void> insert_items(PageMenuItem& menu, std::size_t position,
                              const std::vector<std::shared_ptr<PageMenuItem>>& children);

// The first item with the page's `id` at any depth, or null.
std::shared_ptr<PageMenuItem> find_item(const PageMenuItem& menu, std::string_view id);

}  // namespace hx::fw::detail
