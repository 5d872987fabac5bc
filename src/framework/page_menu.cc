/*
 * Maps item kinds and predefined names to and from text, builds a PageMenuItem from a page's JSON
 * options, and edits the shared item tree. page_item_from checks every option's type before
 * returning an item. insert_items guards the tree against a Menu child and against cycles before
 * splicing children in. find_item searches depth-first by the page's id. Children are shared_ptrs,
 * so contains and find_item follow every path on which an item appears.
 */
#include "framework/page_menu.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace hx::fw::detail {
namespace {

// page_item_kind_name dereferences its lookup here without a check, so every enumerator must have
// an entry.
constexpr std::array<std::pair<PageItemKind, std::string_view>, 6> kKinds = {{
    {PageItemKind::Menu, "Menu"},
    {PageItemKind::Submenu, "Submenu"},
    {PageItemKind::MenuItem, "MenuItem"},
    {PageItemKind::Check, "Check"},
    {PageItemKind::Icon, "Icon"},
    {PageItemKind::Predefined, "Predefined"},
}};

// The names page_item_from accepts for Predefined items; matching is exact and case-sensitive.
constexpr std::array<std::string_view, 12> kPredefined = {
    "Separator", "Undo",     "Redo",     "Cut",        "Copy",        "Paste",
    "SelectAll", "Minimize", "Maximize", "Fullscreen", "CloseWindow", "Quit"};

// Depth-first: true when wanted is menu itself or lies anywhere below it, compared by address, not
// by id.
bool contains(const PageMenuItem& menu, const PageMenuItem* wanted) {
  if (&menu == wanted) return true;
  return std::ranges::any_of(menu.items, [&](const auto& child) { return contains(*child, wanted); });
}

// Shared wording for an option of the wrong JSON type, and also for an empty id.
hx::Result<void> option_type_error(std::string_view name) {
  return hx::fail(fmt::format("invalid menu option `{}`", name));
}

}  // namespace

std::optional<PageItemKind> page_item_kind(std::string_view name) {
  const auto it = std::ranges::find(kKinds, name, &std::pair<PageItemKind, std::string_view>::second);
  if (it == kKinds.end()) return std::nullopt;
  return it->first;
}

std::string_view page_item_kind_name(PageItemKind kind) {
  return std::ranges::find(kKinds, kind, &std::pair<PageItemKind, std::string_view>::first)->second;
}

bool known_predefined(std::string_view name) {
  return std::ranges::find(kPredefined, name) != kPredefined.end();
}

hx::Result<PageMenuItem> page_item_from(PageItemKind kind, const nlohmann::json& options,
                                        std::string fallback_id) {
  if (!options.is_null() && !options.is_object()) return hx::fail("invalid menu options");
  // A null options value counts as an empty object, so every field keeps its default.
  const nlohmann::json& o = options.is_object() ? options : nlohmann::json::object();
  PageMenuItem item;
  item.kind = kind;
  item.id = std::move(fallback_id);
  // An absent or null option leaves out unchanged; any other non-string fails naming the option.
  auto text_of = [&](const char* name, std::string& out) -> hx::Result<void> {
    const auto it = o.find(name);
    if (it == o.end() || it->is_null()) return {};
    if (!it->is_string()) return option_type_error(name);
    out = it->get<std::string>();
    return {};
  };
  auto flag_of = [&](const char* name, bool& out) -> hx::Result<void> {
    const auto it = o.find(name);
    if (it == o.end() || it->is_null()) return {};
    if (!it->is_boolean()) return option_type_error(name);
    out = it->get<bool>();
    return {};
  };
  std::string accelerator;
  // The braced list runs all six reads before any result is checked, and the first failure in list
  // order is returned: {"text": 5, "enabled": "no"} reports `text`.
  for (auto done : {text_of("id", item.id), text_of("text", item.text), text_of("item", item.predefined),
                    text_of("accelerator", accelerator), flag_of("enabled", item.enabled),
                    flag_of("checked", item.checked)}) {
    if (!done) return hx::fail(done.error());
  }
  // An empty accelerator string counts as none.
  if (!accelerator.empty()) item.accelerator = std::move(accelerator);
  // An empty id is refused, whether it came from the options ("") or from an empty fallback.
  if (item.id.empty()) return hx::fail(option_type_error("id").error());
  // Only Predefined items need a known name; other kinds keep whatever "item" text was given.
  if (kind == PageItemKind::Predefined && !known_predefined(item.predefined)) {
    return hx::fail(fmt::format("unknown predefined menu item: {}", item.predefined));
  }
  return item;
}

nlohmann::json page_item_ref(const PageMenuItem& item) {
  return {{"rid", item.rid}, {"kind", page_item_kind_name(item.kind)}, {"id", item.id}};
}

hx::Result<void> insert_items(PageMenuItem& menu, std::size_t position,
                              const std::vector<std::shared_ptr<PageMenuItem>>& children) {
  if (!menu.is_container()) return hx::fail("menu item holds no items");
  // A position equal to the size appends: with 3 items, 3 appends and 4 fails.
  if (position > menu.items.size()) {
    return hx::fail(
        fmt::format("position {} is past the end of the menu ({} items)", position, menu.items.size()));
  }
  // Every child is checked before any is inserted, so a refusal leaves the menu unchanged.
  for (const auto& child : children) {
    if (child->kind == PageItemKind::Menu) return hx::fail("a menu cannot stand inside another menu");
    // A child that already holds menu somewhere below it would make the tree loop back on itself.
    if (contains(*child, &menu)) return hx::fail("a submenu cannot contain itself");
  }
  menu.items.insert(menu.items.begin() + static_cast<std::ptrdiff_t>(position), children.begin(),
                    children.end());
  return {};
}

// The first match in depth-first order wins: a child is checked before its own descendants, and
// those before later siblings.
std::shared_ptr<PageMenuItem> find_item(const PageMenuItem& menu, std::string_view id) {
  for (const auto& child : menu.items) {
    if (child->id == id) return child;
    if (auto deeper = find_item(*child, id)) return deeper;
  }
  return nullptr;
}

}  // namespace hx::fw::detail
