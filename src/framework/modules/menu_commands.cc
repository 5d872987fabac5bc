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

// One counter for the whole process, atomic so ids stay distinct across threads; the pre-increment
// makes the first id "menu-item-1", then "menu-item-2", and so on.
std::string next_item_id() {
  static std::atomic<long long> counter{0};
  return fmt::format("menu-item-{}", ++counter);
}

// The callers below treat an empty pointer from this lookup as "no menu item under that id".
ItemPtr item_of(Core& core, long long rid) { return core.resources.get<PageMenuItem>(rid); }

constexpr const char* kNoItem = "no menu item with resource id";

// For example, rid 7 gives "no menu item with resource id 7".
std::string no_item(long long rid) { return fmt::format("{} {}", kNoItem, rid); }

// The item the call's "rid" names, when it holds items.
hx::Result<ItemPtr> container_of(const CallContext& call) {
  auto item = call.args.held<PageMenuItem>("rid");
  // Only items whose is_container() holds can take children; any other kind is refused here,
  // before the row's work runs.
  if (!item->is_container()) return hx::fail(fmt::format("menu item {} holds no items", item->rid));
  return item;
}

// Items named by resource ids: a list, or one id.
hx::Result<std::vector<ItemPtr>> items_of(Core& core, const CallContext& call, const nlohmann::json& value,
                                          const char* name) {
  // Collects the items in the order given and stops at the first bad entry, so a failure never
  // returns a partial list. For example, [3, "x"] fails on "x" as invalid args for `name`, and [3,
  // 99] fails with no_item(99) when 99 holds no item. An empty array succeeds with no items.
  std::vector<ItemPtr> items;
  const auto take = [&](const nlohmann::json& rid) -> hx::Result<void> {
    if (!rid.is_number_integer()) return hx::fail(invalid_args(call, name));
    auto item = item_of(core, rid.get<long long>());
    if (!item) return hx::fail(no_item(rid.get<long long>()));
    items.push_back(std::move(item));
    return {};
  };
  // A lone integer counts as a one-item list, so 5 and [5] give the same result.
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
  // Null means "no icon": it returns an empty pointer, which set_icon uses to clear the item's
  // icon.
  if (value.is_null()) return std::shared_ptr<const Image>();
  if (!value.is_number_integer()) return hx::fail("invalid menu option `icon`");
  auto image = core.resources.get<Image>(value.get<long long>());
  if (!image) return hx::fail(fmt::format("no image with resource id {}", value.get<long long>()));
  return image;
}

// Window menus shown now: window label -> the menu, re-rendered after every change.
std::map<std::string, ItemPtr>& window_menus() {
  // Keyed by window label, so each window shows at most one page menu, and setting another
  // replaces the first.
  static std::map<std::string, ItemPtr> menus;  // GTK thread only
  return menus;
}

void show_window_menu(Core& core, WindowEntry& entry, const ItemPtr& menu) {
  // The menu is recorded before the bar is rendered, so later changes re-render it through
  // refresh_shown.
  window_menus()[entry.label] = menu;
  replace_menu_bar(entry, render_page_menu(core, entry.label, *menu, true));
}

// Bars and tray menus are renderings: after a change they are built again.
void refresh_shown(Core& core) {
  // Entries whose window no longer exists are dropped. erase already returns the next iterator, so
  // the loop moves on only in the other branch.
  for (auto it = window_menus().begin(); it != window_menus().end();) {
    WindowEntry* entry = core.find(it->first);
    if (entry == nullptr) {
      it = window_menus().erase(it);
      continue;
    }
    replace_menu_bar(*entry, render_page_menu(core, entry->label, *it->second, true));
    ++it;
  }
  // Tray menus are renderings too and are rebuilt in the same pass.
  refresh_tray_menus(core);
}

// The menu a new window menu or app menu gets when the page asks for the default one.
ItemPtr default_menu(Core& core) {
  // Each item is registered as a resource, so the page can reach every part of the default menu by
  // rid. A child is built, and so registered, before the submenu that holds it, because the
  // children are the arguments of the outer add.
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
  // Predefined items carry no text of their own, only the predefined name.
  const auto standard = [&](const char* name) { return add(PageItemKind::Predefined, "", name); };
  auto file = add(PageItemKind::Submenu, "File", "", {standard("CloseWindow"), standard("Quit")});
  auto edit = add(PageItemKind::Submenu, "Edit", "",
                  {standard("Undo"), standard("Redo"), standard("Separator"), standard("Cut"),
                   standard("Copy"), standard("Paste"), standard("SelectAll")});
  auto view = add(PageItemKind::Submenu, "View", "", {standard("Fullscreen")});
  auto window = add(PageItemKind::Submenu, "Window", "", {standard("Minimize"), standard("Maximize")});
  // Every call builds fresh items under new resource ids; it never reuses an earlier default menu.
  return add(PageItemKind::Menu, "", "", {file, edit, view, window});
}

// Builds an item in three steps: the kind and options become an item through page_item_from, then
// the icon and children are attached, then the item is registered. The steps are ordered so that
// any refusal leaves no resource behind.
Answer create(const CallContext& call) {
  Core& core = core_of(call);
  // An unknown kind name is refused as invalid args `kind`.
  const auto kind = page_item_kind(call.args.text("kind"));
  if (!kind) return hx::fail(invalid_args(call, "kind"));
  const nlohmann::json& options = call.args.value("options");
  auto made = page_item_from(*kind, options, next_item_id());
  if (!made) return hx::fail(made.error());
  auto item = std::make_shared<PageMenuItem>(std::move(*made));
  // The icon and children are read only when options is an object; any other options value is left
  // to page_item_from alone.
  if (options.is_object()) {
    if (const auto icon = options.find("icon"); icon != options.end()) {
      auto image = icon_of(core, *icon);
      if (!image) return hx::fail(image.error());
      item->icon = std::move(*image);
    }
    // A null "items" is the same as leaving it out.
    if (const auto children = options.find("items"); children != options.end() && !children->is_null()) {
      auto items = items_of(core, call, *children, "options");
      if (!items) return hx::fail(items.error());
      // The children go in at position 0 of the new item; insert_items may still refuse them, for
      // example for an item that holds no items.
      if (auto done = insert_items(*item, 0, *items); !done) return hx::fail(done.error());
    }
  }
  // The item is registered only once every check above has passed.
  item->rid = core.resources.add(item);
  return nlohmann::json{{"rid", item->rid}, {"id", item->id}};
}

// An argument judged by the body, after the item it acts on: read as null when absent.
ArgSpec later_arg(std::string key) { return {std::move(key), ArgKind::Any, nlohmann::json(nullptr)}; }

// A row on the item the call's "rid" names.
CommandSpec on_item(std::string name, std::vector<ArgSpec> more,
                    Answer (*work)(const CallContext&, PageMenuItem&)) {
  // "rid" always comes first, followed by the row's own arguments.
  std::vector<ArgSpec> args{held_rid<PageMenuItem>(kNoItem)};
  args.insert(args.end(), more.begin(), more.end());
  return {
      .name = std::move(name), .args = std::move(args), .body = [work](const CallContext& call) -> Answer {
        return work(call, *call.args.held<PageMenuItem>("rid"));
      }};
}

// A change to an item's own field; shown menus are rendered again after it.
CommandSpec change_item(std::string name, std::vector<ArgSpec> more,
                        hx::Result<void> (*change)(const CallContext&, PageMenuItem&)) {
  // The same layout as on_item, but the body answers null and re-renders shown menus after a
  // successful change.
  std::vector<ArgSpec> args{held_rid<PageMenuItem>(kNoItem)};
  args.insert(args.end(), more.begin(), more.end());
  return {
      .name = std::move(name), .args = std::move(args), .body = [change](const CallContext& call) -> Answer {
        if (auto done = change(call, *call.args.held<PageMenuItem>("rid")); !done)
          return hx::fail(done.error());
        // Runs only after the change succeeded, so a refused change leaves the bars as they were.
        refresh_shown(core_of(call));
        return nullptr;
      }};
}

// A row on a menu or submenu the call's "rid" names.
CommandSpec on_container(std::string name, std::vector<ArgSpec> more,
                         Answer (*work)(const CallContext&, const ItemPtr&)) {
  std::vector<ArgSpec> args{held_rid<PageMenuItem>(kNoItem)};
  args.insert(args.end(), more.begin(), more.end());
  return {
      .name = std::move(name), .args = std::move(args), .body = [work](const CallContext& call) -> Answer {
        // A non-container rid is refused before work runs, so add_children and remove_child can
        // assume a menu.
        auto menu = container_of(call);
        if (!menu) return hx::fail(menu.error());
        return work(call, *menu);
      }};
}

hx::Result<void> check_item(const PageMenuItem& item) {
  if (item.kind != PageItemKind::Check)
    return hx::fail(fmt::format("menu item {} is not a check item", item.rid));
  return {};
}

// append, prepend, insert: {rid, items, position (insert)}.
Answer add_children(const CallContext& call, const ItemPtr& menu) {
  Core& core = core_of(call);
  auto items = items_of(core, call, call.args.value("items"), "items");
  if (!items) return hx::fail(items.error());
  // Picks where the new items go: prepend uses 0, append uses the end, and insert uses its own
  // position. For example, append on a menu with 3 items inserts at 3.
  std::size_t position = call.command == "prepend" ? 0 : menu->items.size();
  if (call.command == "insert") {
    const nlohmann::json& at = call.args.value("position");
    // A negative or non-integer position is refused here; a position past the end is left for
    // insert_items to judge.
    if (!at.is_number_integer() || at.get<long long>() < 0) return hx::fail(invalid_args(call, "position"));
    position = at.get<std::size_t>();
  }
  if (auto done = insert_items(*menu, position, *items); !done) return hx::fail(done.error());
  refresh_shown(core);
  return nullptr;
}

// remove {rid, item} and remove_at {rid, position}: the removed item, or null for none there.
Answer remove_child(const CallContext& call, const ItemPtr& menu) {
  // Both commands answer null rather than failing when nothing matches.
  auto& items = menu->items;
  std::ptrdiff_t index = -1;
  const char* key = call.command == "remove_at" ? "position" : "item";
  const nlohmann::json& given = call.args.value(key);
  if (!given.is_number_integer()) return hx::fail(invalid_args(call, key));
  const long long value = given.get<long long>();
  if (call.command == "remove_at") {
    // remove_at treats an out-of-range index, such as 5 on a three-item menu, as "nothing there".
    if (value >= 0 && static_cast<std::size_t>(value) < items.size()) index = value;
  } else {
    // For remove, the value is a child's resource id, not its position, and only the first child
    // with that rid is taken out.
    const auto it = std::ranges::find(items, value, [](const ItemPtr& p) { return p->rid; });
    if (it != items.end()) index = it - items.begin();
  }
  if (index < 0) return nullptr;  // nothing there: nothing removed
  // The shared pointer is copied before the erase, so the item stays alive for page_item_ref after
  // it leaves the list.
  const ItemPtr removed = items[static_cast<std::size_t>(index)];
  items.erase(items.begin() + index);
  refresh_shown(core_of(call));
  return page_item_ref(*removed);
}

}  // namespace

const CommandTable& menu_commands() {
  using nlohmann::json;
  // The table is static and built only on the first call, so this spec is copied into its rows
  // once.
  const ArgSpec label{"label", ArgKind::WindowLabel};
  static const CommandTable table(
      {
          on_item("text", {}, [](const CallContext&, PageMenuItem& item) -> Answer { return item.text; }),
          on_item("is_enabled", {},
                  [](const CallContext&, PageMenuItem& item) -> Answer { return item.enabled; }),
          on_item("is_checked", {},
                  [](const CallContext&, PageMenuItem& item) -> Answer {
                    // A non-check item is refused instead of answering its unused checked flag.
                    if (auto check = check_item(item); !check) return hx::fail(check.error());
                    return item.checked;
                  }),
          change_item("set_text", {{"text", ArgKind::Text}},
                      [](const CallContext& call, PageMenuItem& item) -> hx::Result<void> {
                        item.text = call.args.text("text");
                        return {};
                      }),
          change_item("set_enabled", {{"enabled", ArgKind::Boolean}},
                      [](const CallContext& call, PageMenuItem& item) -> hx::Result<void> {
                        item.enabled = call.args.boolean("enabled");
                        return {};
                      }),
          // The item's kind is judged before the flag.
          change_item("set_checked", {later_arg("checked")},
                      [](const CallContext& call, PageMenuItem& item) -> hx::Result<void> {
                        // The kind is checked first, so a non-check item with a bad "checked"
                        // value reports the kind error.
                        if (auto check = check_item(item); !check) return check;
                        const json& checked = call.args.value("checked");
                        if (!checked.is_boolean()) return hx::fail(invalid_args(call, "checked"));
                        item.checked = checked.get<bool>();
                        return {};
                      }),
          change_item("set_accelerator", {{"accelerator", ArgKind::Text, json("")}},
                      [](const CallContext& call, PageMenuItem& item) -> hx::Result<void> {
                        // An empty accelerator, which is also the default, clears the accelerator
                        // instead of storing an empty one.
                        std::string accelerator = call.args.text("accelerator");
                        item.accelerator =
                            accelerator.empty() ? std::nullopt : std::optional(std::move(accelerator));
                        return {};
                      }),
          change_item("set_icon", {later_arg("icon")},
                      [](const CallContext& call, PageMenuItem& item) -> hx::Result<void> {
                        // A null or absent "icon" clears the icon through icon_of's empty pointer;
                        // a rid that holds no image is refused.
                        auto image = icon_of(core_of(call), call.args.value("icon"));
                        if (!image) return hx::fail(image.error());
                        item.icon = std::move(*image);
                        return {};
                      }),
          {.name = "new", .args = {{"kind", ArgKind::NonEmptyText}, later_arg("options")}, .body = create},
          {.name = "create_default",
           .body = [](const CallContext& call) -> Answer {
             // Answers the same {rid, id} shape as "new", for the root menu only; its submenus and
             // items have their own rids.
             auto menu = default_menu(core_of(call));
             return json{{"rid", menu->rid}, {"id", menu->id}};
           }},
          on_container("append", {later_arg("items")}, add_children),
          on_container("prepend", {later_arg("items")}, add_children),
          on_container("insert", {later_arg("items"), later_arg("position")}, add_children),
          on_container("remove", {later_arg("item")}, remove_child),
          on_container("remove_at", {later_arg("position")}, remove_child),
          on_container("items", {},
                       [](const CallContext&, const ItemPtr& menu) -> Answer {
                         auto list = json::array();
                         // Each child appears as page_item_ref gives it, in menu order.
                         for (const auto& child : menu->items) list.push_back(page_item_ref(*child));
                         return list;
                       }),
          on_container("get", {later_arg("id")},
                       [](const CallContext& call, const ItemPtr& menu) -> Answer {
                         const json& id = call.args.value("id");
                         // An id must be a non-empty string; anything else is refused rather than
                         // searched for.
                         if (!id.is_string() || id.get_ref<const std::string&>().empty()) {
                           return hx::fail(invalid_args(call, "id"));
                         }
                         auto found = find_item(*menu, id.get<std::string>());
                         // Not found answers null rather than an error.
                         return found ? page_item_ref(*found) : json(nullptr);
                       }),
          on_container("popup", {label},
                       [](const CallContext& call, const ItemPtr& menu) -> Answer {
                         // A popup is not recorded in window_menus, so later changes are not
                         // re-rendered into it.
                         popup_page_menu(core_of(call), window_arg(call), *menu);
                         return nullptr;
                       }),
          on_container("set_as_window_menu", {label},
                       [](const CallContext& call, const ItemPtr& menu) -> Answer {
                         // window_arg has already checked that the label names an existing window.
                         show_window_menu(core_of(call), window_arg(call), menu);
                         return nullptr;
                       }),
          // Linux applications have no global menu: the app menu is every window's menu bar.
          on_container("set_as_app_menu", {},
                       [](const CallContext& call, const ItemPtr& menu) -> Answer {
                         Core& core = core_of(call);
                         // Only windows open at this call get the menu through this loop, and each
                         // one shares the same menu object, so a change re-renders all of their
                         // bars.
                         for (auto& [label, window] : core.windows) show_window_menu(core, *window, menu);
                         return nullptr;
                       }),
          {.name = "set_as_windows_menu_for_nsapp", .mode = Mode::NotSupported},
          {.name = "set_as_help_menu_for_nsapp", .mode = Mode::NotSupported},
      },
      module_refusals());
  // Rows missing from this table, or whose arguments fail their specs, are answered through
  // module_refusals().
  return table;
}

}  // namespace hx::fw::detail
