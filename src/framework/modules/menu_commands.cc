// The menu module: pages build menus item by item (each item a resource), show them as a
// popup at the pointer or as a window's menu bar, and hear chosen items as menu events.
#include <fmt/format.h>

#include <atomic>

#include "framework/image_decode.h"
#include "framework/menu_gtk.h"
#include "framework/modules/args.h"
#include "framework/modules/modules.h"
#include "framework/modules/window_facts.h"

namespace hx::fw::detail {
namespace {

using ItemPtr = std::shared_ptr<PageMenuItem>;

std::string next_item_id() {
  static std::atomic<long long> counter{0};
  return fmt::format("menu-item-{}", ++counter);
}

ItemPtr item_of(Core& core, long long rid) { return core.resources.get<PageMenuItem>(rid); }

std::string no_item(long long rid) { return fmt::format("no menu item with resource id {}", rid); }

// The item named by the call's "rid", or nullptr after rejecting the call.
ItemPtr item_arg(Core& core, const Call& call, const Reply& reply) {
  auto rid = int_arg(call, "rid", reply);
  if (!rid) return nullptr;
  auto item = item_of(core, *rid);
  if (!item) reply.reject(no_item(*rid));
  return item;
}

ItemPtr container_arg(Core& core, const Call& call, const Reply& reply) {
  auto item = item_arg(core, call, reply);
  if (item && !item->is_container()) {
    reply.reject(fmt::format("menu item {} holds no items", item->rid));
    return nullptr;
  }
  return item;
}

// Items named by resource ids: a list, or one id.
hx::Result<std::vector<ItemPtr>> items_of(Core& core, const Call& call, const nlohmann::json& value,
                                          const char* name) {
  std::vector<ItemPtr> items;
  const auto take = [&](const nlohmann::json& rid) -> hx::Result<void> {
    if (!rid.is_number_integer()) return hx::fail(invalid_args(call, name));
    auto item = item_of(core, rid.get<long long>());
    if (!item) return hx::fail(no_item(rid.get<long long>()));
    items.push_back(std::move(item));
    return {};
  };
  if (value.is_array()) {
    for (const auto& rid : value) {
      if (auto done = take(rid); !done) return hx::fail(done.error());
    }
  } else if (auto done = take(value); !done) {
    return hx::fail(done.error());
  }
  return items;
}

hx::Result<std::shared_ptr<const Image>> icon_of(Core& core, const nlohmann::json& value) {
  if (value.is_null()) return std::shared_ptr<const Image>();
  if (!value.is_number_integer()) return hx::fail("invalid menu option `icon`");
  auto image = core.resources.get<Image>(value.get<long long>());
  if (!image) return hx::fail(fmt::format("no image with resource id {}", value.get<long long>()));
  return image;
}

// Window menus shown now: window label -> the menu, re-rendered after every change.
std::map<std::string, ItemPtr>& window_menus() {
  static std::map<std::string, ItemPtr> menus;  // GTK thread only
  return menus;
}

void show_window_menu(Core& core, WindowEntry& entry, const ItemPtr& menu) {
  window_menus()[entry.label] = menu;
  replace_menu_bar(entry, render_page_menu(core, entry.label, *menu, true));
}

// Bars and tray menus are renderings: after a change they are built again.
void refresh_shown(Core& core) {
  for (auto it = window_menus().begin(); it != window_menus().end();) {
    WindowEntry* entry = core.find(it->first);
    if (entry == nullptr) {
      it = window_menus().erase(it);
      continue;
    }
    replace_menu_bar(*entry, render_page_menu(core, entry->label, *it->second, true));
    ++it;
  }
  refresh_tray_menus(core);
}

void create(Core& core, const Call& call, const Reply& reply) {
  auto kind_name = text_arg(call, "kind", reply);
  if (!kind_name) return;
  const auto kind = page_item_kind(*kind_name);
  if (!kind) {
    reply.reject(invalid_args(call, "kind"));
    return;
  }
  const auto options_it = call.args.find("options");
  const nlohmann::json options = options_it != call.args.end() ? *options_it : nlohmann::json();
  auto made = page_item_from(*kind, options, next_item_id());
  if (!made) {
    reply.reject(made.error());
    return;
  }
  auto item = std::make_shared<PageMenuItem>(std::move(*made));
  if (options.is_object()) {
    if (const auto icon = options.find("icon"); icon != options.end()) {
      auto image = icon_of(core, *icon);
      if (!image) {
        reply.reject(image.error());
        return;
      }
      item->icon = std::move(*image);
    }
    if (const auto children = options.find("items"); children != options.end() && !children->is_null()) {
      auto items = items_of(core, call, *children, "options");
      if (!items) {
        reply.reject(items.error());
        return;
      }
      if (auto done = insert_items(*item, 0, *items); !done) {
        reply.reject(done.error());
        return;
      }
    }
  }
  item->rid = core.resources.add(item);
  reply.resolve({{"rid", item->rid}, {"id", item->id}});
}

// append, prepend, insert: {rid, items, position (insert)}.
void add_children(Core& core, std::string_view command, const Call& call, const Reply& reply) {
  auto menu = container_arg(core, call, reply);
  if (!menu) return;
  const auto value = call.args.find("items");
  if (value == call.args.end()) {
    reply.reject(invalid_args(call, "items"));
    return;
  }
  auto items = items_of(core, call, *value, "items");
  if (!items) {
    reply.reject(items.error());
    return;
  }
  std::size_t position = command == "prepend" ? 0 : menu->items.size();
  if (command == "insert") {
    auto at = int_arg(call, "position", reply);
    if (!at) return;
    if (*at < 0) {
      reply.reject(invalid_args(call, "position"));
      return;
    }
    position = static_cast<std::size_t>(*at);
  }
  if (auto done = insert_items(*menu, position, *items); !done) {
    reply.reject(done.error());
    return;
  }
  refresh_shown(core);
  reply.resolve(nullptr);
}

void remove_child(Core& core, std::string_view command, const Call& call, const Reply& reply) {
  auto menu = container_arg(core, call, reply);
  if (!menu) return;
  auto& items = menu->items;
  std::ptrdiff_t index = -1;
  if (command == "remove_at") {
    auto at = int_arg(call, "position", reply);
    if (!at) return;
    if (*at >= 0 && static_cast<std::size_t>(*at) < items.size()) index = *at;
  } else {
    auto rid = int_arg(call, "item", reply);
    if (!rid) return;
    const auto it = std::ranges::find(items, *rid, [](const ItemPtr& p) { return p->rid; });
    if (it != items.end()) index = it - items.begin();
  }
  if (index < 0) {
    reply.resolve(nullptr);  // nothing there: nothing removed
    return;
  }
  const ItemPtr removed = items[static_cast<std::size_t>(index)];
  items.erase(items.begin() + index);
  refresh_shown(core);
  reply.resolve(page_item_ref(*removed));
}

// The getters and setters of one item's own fields.
bool item_field(Core& core, std::string_view command, const Call& call, const Reply& reply) {
  static const std::set<std::string_view, std::less<>> kFields = {
      "text", "set_text", "is_enabled", "set_enabled", "is_checked", "set_checked",
      "set_accelerator", "set_icon"};
  if (!kFields.contains(command)) return false;
  auto item = item_arg(core, call, reply);
  if (!item) return true;
  const auto flag = [&](const char* name) -> std::optional<bool> {
    const auto it = call.args.find(name);
    if (it == call.args.end() || !it->is_boolean()) {
      reply.reject(invalid_args(call, name));
      return std::nullopt;
    }
    return it->get<bool>();
  };
  if (command == "text") {
    reply.resolve(item->text);
    return true;
  }
  if (command == "is_enabled") {
    reply.resolve(item->enabled);
    return true;
  }
  if (command == "is_checked") {
    if (item->kind != PageItemKind::Check) {
      reply.reject(fmt::format("menu item {} is not a check item", item->rid));
    } else {
      reply.resolve(item->checked);
    }
    return true;
  }
  if (command == "set_text") {
    auto text = string_arg(call, "text", reply);
    if (!text) return true;
    item->text = std::move(*text);
  } else if (command == "set_enabled") {
    auto enabled = flag("enabled");
    if (!enabled) return true;
    item->enabled = *enabled;
  } else if (command == "set_checked") {
    if (item->kind != PageItemKind::Check) {
      reply.reject(fmt::format("menu item {} is not a check item", item->rid));
      return true;
    }
    auto checked = flag("checked");
    if (!checked) return true;
    item->checked = *checked;
  } else if (command == "set_accelerator") {
    auto accelerator = optional_string(call, "accelerator", "", reply);
    if (!accelerator) return true;
    item->accelerator = accelerator->empty() ? std::nullopt : std::optional(std::move(*accelerator));
  } else {  // set_icon
    const auto value = call.args.find("icon");
    auto image = icon_of(core, value != call.args.end() ? *value : nlohmann::json());
    if (!image) {
      reply.reject(image.error());
      return true;
    }
    item->icon = std::move(*image);
  }
  refresh_shown(core);
  reply.resolve(nullptr);
  return true;
}

// The menu a new window menu or app menu gets when the page asks for the default one.
ItemPtr default_menu(Core& core) {
  const auto add = [&](PageItemKind kind, std::string text, std::string predefined,
                       std::vector<ItemPtr> children = {}) {
    auto item = std::make_shared<PageMenuItem>();
    item->kind = kind;
    item->id = next_item_id();
    item->text = std::move(text);
    item->predefined = std::move(predefined);
    item->items = std::move(children);
    item->rid = core.resources.add(item);
    return item;
  };
  const auto standard = [&](const char* name) { return add(PageItemKind::Predefined, "", name); };
  auto file = add(PageItemKind::Submenu, "File", "", {standard("CloseWindow"), standard("Quit")});
  auto edit = add(PageItemKind::Submenu, "Edit", "",
                  {standard("Undo"), standard("Redo"), standard("Separator"), standard("Cut"),
                   standard("Copy"), standard("Paste"), standard("SelectAll")});
  auto view = add(PageItemKind::Submenu, "View", "", {standard("Fullscreen")});
  auto window = add(PageItemKind::Submenu, "Window", "", {standard("Minimize"), standard("Maximize")});
  return add(PageItemKind::Menu, "", "", {file, edit, view, window});
}

}  // namespace

bool handle_menu(Core& core, WindowEntry& entry, std::string_view command, const Call& call,
                 const Reply& reply) {
  if (item_field(core, command, call, reply)) return true;
  if (command == "new") {
    create(core, call, reply);
  } else if (command == "create_default") {
    auto menu = default_menu(core);
    reply.resolve({{"rid", menu->rid}, {"id", menu->id}});
  } else if (command == "append" || command == "prepend" || command == "insert") {
    add_children(core, command, call, reply);
  } else if (command == "remove" || command == "remove_at") {
    remove_child(core, command, call, reply);
  } else if (command == "items") {
    if (auto menu = container_arg(core, call, reply)) {
      auto list = nlohmann::json::array();
      for (const auto& child : menu->items) list.push_back(page_item_ref(*child));
      reply.resolve(list);
    }
  } else if (command == "get") {
    auto menu = container_arg(core, call, reply);
    if (!menu) return true;
    auto id = text_arg(call, "id", reply);
    if (!id) return true;
    auto found = find_item(*menu, *id);
    reply.resolve(found ? page_item_ref(*found) : nlohmann::json(nullptr));
  } else if (command == "popup") {
    auto menu = container_arg(core, call, reply);
    if (!menu) return true;
    WindowEntry* target = target_window(core, entry, call, reply);
    if (target == nullptr) return true;
    popup_page_menu(core, *target, *menu);
    reply.resolve(nullptr);
  } else if (command == "set_as_window_menu") {
    auto menu = container_arg(core, call, reply);
    if (!menu) return true;
    WindowEntry* target = target_window(core, entry, call, reply);
    if (target == nullptr) return true;
    show_window_menu(core, *target, menu);
    reply.resolve(nullptr);
  } else if (command == "set_as_app_menu") {
    // Linux applications have no global menu: the app menu is every window's menu bar.
    auto menu = container_arg(core, call, reply);
    if (!menu) return true;
    for (auto& [label, window] : core.windows) show_window_menu(core, *window, menu);
    reply.resolve(nullptr);
  } else if (command == "set_as_windows_menu_for_nsapp" || command == "set_as_help_menu_for_nsapp") {
    reply.reject(not_supported(command));
  } else {
    return false;
  }
  return true;
}

}  // namespace hx::fw::detail
