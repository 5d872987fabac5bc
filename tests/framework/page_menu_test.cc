// The model of page-built menus: kinds, options, nesting rules and lookups.
#include "framework/page_menu.h"

#include <gtest/gtest.h>

namespace hx::fw::detail {
namespace {

// Builds a bare item with only kind, id and rid set, so the insertion tests start from no children
// and default options instead of going through page_item_from.
std::shared_ptr<PageMenuItem> make(PageItemKind kind, std::string id, long long rid = 0) {
  auto item = std::make_shared<PageMenuItem>();
  item->kind = kind;
  item->id = std::move(id);
  item->rid = rid;
  return item;
}

// Each of the six kind names must map to a kind and back to the same spelling; the lookup is
// case-sensitive, so "menu" is refused, and an empty name gives nothing.
TEST(PageMenu, KindsByNameBothWays) {
  for (const char* name : {"Menu", "Submenu", "MenuItem", "Check", "Icon", "Predefined"}) {
    const auto kind = page_item_kind(name);
    ASSERT_TRUE(kind) << name;
    EXPECT_EQ(page_item_kind_name(*kind), name);
  }
  EXPECT_FALSE(page_item_kind("menu"));
  EXPECT_FALSE(page_item_kind(""));
}

TEST(PageMenu, OptionsMakeTheItem) {
  const auto item = page_item_from(PageItemKind::Check,
                                   {{"id", "wrap"},
                                    {"text", "Wrap"},
                                    {"enabled", false},
                                    {"checked", true},
                                    {"accelerator", "CmdOrCtrl+W"}},
                                   "fallback");
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->id, "wrap");
  EXPECT_EQ(item->text, "Wrap");
  EXPECT_FALSE(item->enabled);
  EXPECT_TRUE(item->checked);
  EXPECT_EQ(item->accelerator, "CmdOrCtrl+W");
  // With null options the third argument becomes the id, and the item keeps its defaults: enabled,
  // and no accelerator.
  const auto plain = page_item_from(PageItemKind::MenuItem, nullptr, "menu-item-3");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->id, "menu-item-3");
  EXPECT_TRUE(plain->enabled);
  EXPECT_FALSE(plain->accelerator);
}

TEST(PageMenu, RefusesBadOptions) {
  struct Case {
    PageItemKind kind;
    nlohmann::json options;
    const char* error;
  };
  // Each case pairs an options value with the exact error text: a value that is not an object
  // fails as a whole, a wrong-typed or empty field names that field, and a Predefined item with no
  // "item" field reports an empty name after the colon.
  const Case cases[] = {
      {PageItemKind::MenuItem, {{"text", 3}}, "invalid menu option `text`"},
      {PageItemKind::MenuItem, {{"enabled", "yes"}}, "invalid menu option `enabled`"},
      {PageItemKind::MenuItem, {{"id", ""}}, "invalid menu option `id`"},
      {PageItemKind::MenuItem, "text", "invalid menu options"},
      {PageItemKind::Predefined, {{"item", "Services"}}, "unknown predefined menu item: Services"},
      {PageItemKind::Predefined, nlohmann::json::object(), "unknown predefined menu item: "},
  };
  for (const auto& c : cases) {
    const auto item = page_item_from(c.kind, c.options, "x");
    ASSERT_FALSE(item) << c.options.dump();
    EXPECT_EQ(item.error(), c.error);
  }
  // A known predefined name such as "Copy" is accepted in the same shape of options.
  EXPECT_TRUE(page_item_from(PageItemKind::Predefined, {{"item", "Copy"}}, "x"));
}

TEST(PageMenu, InsertsAtPositionsAndKeepsTheTreeFinite) {
  auto menu = make(PageItemKind::Menu, "root", 1);
  auto a = make(PageItemKind::MenuItem, "a", 2);
  auto b = make(PageItemKind::MenuItem, "b", 3);
  auto sub = make(PageItemKind::Submenu, "sub", 4);
  auto inner = make(PageItemKind::Check, "inner", 5);
  ASSERT_TRUE(insert_items(*menu, 0, {a, b}));
  // Position 1 lands between a and b, giving the order a, sub, b that is checked below.
  ASSERT_TRUE(insert_items(*menu, 1, {sub}));
  ASSERT_TRUE(insert_items(*sub, 0, {inner}));
  std::vector<std::string> ids;
  for (const auto& child : menu->items) ids.push_back(child->id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "sub", "b"}));

  // Position 4 on a menu of three items is refused, and the message carries both the position and
  // the item count.
  EXPECT_EQ(insert_items(*menu, 4, {a}).error(), "position 4 is past the end of the menu (3 items)");
  EXPECT_EQ(insert_items(*a, 0, {b}).error(), "menu item holds no items");
  EXPECT_EQ(insert_items(*sub, 0, {make(PageItemKind::Menu, "m")}).error(),
            "a menu cannot stand inside another menu");
  // The containment check also covers indirect nesting: once outer holds sub, putting outer into
  // sub is refused with the same message as putting sub into itself.
  EXPECT_EQ(insert_items(*sub, 0, {sub}).error(), "a submenu cannot contain itself");
  auto outer = make(PageItemKind::Submenu, "outer");
  ASSERT_TRUE(insert_items(*outer, 0, {sub}));
  EXPECT_EQ(insert_items(*sub, 0, {outer}).error(), "a submenu cannot contain itself");
  // An item may stand in two menus at once.
  EXPECT_TRUE(insert_items(*sub, 1, {a}));

  // The lookup descends into submenus, so inner is found through sub, and an unknown id gives
  // nullptr.
  EXPECT_EQ(find_item(*menu, "inner"), inner);
  EXPECT_EQ(find_item(*menu, "b"), b);
  EXPECT_EQ(find_item(*menu, "nope"), nullptr);
  // An item's reference form carries only its rid, its kind name and its id.
  EXPECT_EQ(page_item_ref(*inner), (nlohmann::json{{"rid", 5}, {"kind", "Check"}, {"id", "inner"}}));
}

}  // namespace
}  // namespace hx::fw::detail
