/*
 * Checks the layout of the application menu and the mapping from item identifiers to actions.
 * lines flattens each submenu into strings, so the whole expected layout compares as vectors.
 * describe renders the MenuAction variant as text, so the identifier table compares one string per
 * case.
 */
#include "shell/app_menu.h"

#include <gtest/gtest.h>

#include <variant>

#include "halvanth/build_settings.h"
#include "shell/menu_events.h"

namespace {

using hx::fw::MenuKind;

// One line per entry: the identifier and label of a plain item, else the kind.
std::vector<std::string> lines(const hx::fw::Submenu& submenu) {
  std::vector<std::string> out;
  for (const auto& e : submenu.entries) {
    switch (e.kind) {
      // Items without a shortcut get "-" so every plain item has three fields, as in "open_docs
      // Halvanth Docs -".
      case MenuKind::Item: out.push_back(e.id + " " + e.label + " " + e.accelerator.value_or("-")); break;
      case MenuKind::Separator: out.push_back("---"); break;
      case MenuKind::About: out.push_back("about " + e.label); break;
      // Any kind other than Item, Separator or About is shown by the label that
      // hx::fw::standard_item gives it. A change there changes the expected strings below.
      default: out.push_back(std::string(hx::fw::standard_item(e.kind).label)); break;
    }
  }
  return out;
}

TEST(AppMenu, SixSubmenusInOrder) {
  const auto menu = hx::shell::app_menu();
  using V = std::vector<std::string>;
  const std::vector<std::pair<std::string, V>> expected = {
      {"Halvanth",
       {"about About Halvanth", "---", "settings Settings\u2026 CmdOrCtrl+,", "---", "Services", "---",
        "Hide", "Hide Others", "Show All", "---", "Quit"}},
      {"File",
       {"new_chat New Chat CmdOrCtrl+N", "new_document New Document\u2026 CmdOrCtrl+Shift+N", "---",
        "Close Window"}},
      {"Edit", {"Undo", "Redo", "---", "Cut", "Copy", "Paste", "Select All"}},
      {"View",
       {"reload Reload CmdOrCtrl+R", "force_reload Force Reload CmdOrCtrl+Shift+R", "---",
        "Toggle Full Screen"}},
      {"Window", {"Minimize", "Maximize", "---", "Close Window"}},
      {"Help", {"open_docs Halvanth Docs -", "open_support Contact Support -"}},
  };
  // The size is asserted first because the loop indexes menu.submenus by the expected count.
  ASSERT_EQ(menu.submenus.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(menu.submenus[i].label, expected[i].first);
    EXPECT_EQ(lines(menu.submenus[i]), expected[i].second);
  }
  // The About item carries the metadata.
  const auto& about = menu.submenus[0].entries[0].about;
  // The About entry is the first entry of the first submenu. The version string is fixed here, so
  // changing the version means changing this line.
  ASSERT_TRUE(about.has_value());
  EXPECT_EQ(about->name, "Halvanth");
  EXPECT_EQ(about->version, "0.3.53");
  EXPECT_EQ(about->website, hx::settings::kWebsite);
  EXPECT_EQ(about->website_label, hx::settings::kWebsiteLabel);
  EXPECT_EQ(about->copyright, hx::settings::kCopyright);
}

std::string describe(const hx::shell::MenuAction& action) {
  using namespace hx::shell;
  // Each alternative is tried with get_if. Any other alternative, including the empty one, prints
  // "none".
  if (const auto* a = std::get_if<EvalInMain>(&action)) return "eval " + a->script;
  if (const auto* a = std::get_if<EmitMenuEvent>(&action)) return "emit " + a->event;
  if (const auto* a = std::get_if<OpenUrl>(&action)) return "open " + a->url;
  return "none";
}

TEST(MenuAction, Table) {
  const std::string website = hx::settings::kWebsite;
  // The last five cases show that matching is exact. A change of case, a trailing space, the empty
  // string, or an identifier left to a standard item such as "quit" all give no action.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"reload", "eval location.reload()"},
      {"force_reload", "eval location.replace(location.href.split('#')[0])"},
      {"settings", "emit halvanth://menu/settings"},
      {"new_chat", "emit halvanth://menu/new_chat"},
      {"new_document", "emit halvanth://menu/new_document"},
      {"open_docs", "open " + website + "/help"},
      {"open_support", std::string("open mailto:") + hx::settings::kSupportEmail},
      {"Reload", "none"},
      {"reload ", "none"},
      {"NEW_CHAT", "none"},
      {"", "none"},
      {"quit", "none"},
  };
  for (const auto& [id, expected] : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(describe(hx::shell::menu_action(id)), expected);
  }
}

}  // namespace
