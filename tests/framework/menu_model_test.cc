/*
 * Checks the menu model: toolkit_accelerator turns accelerator text into the toolkit's accelerator
 * string, or into nothing when it cannot be represented, and shown_entries filters and tidies a
 * list of entries. The helpers build bare entries and flatten a result into names for comparison.
 */
#include "framework/menu.h"

#include <gtest/gtest.h>

namespace {

using hx::fw::MenuEntry;
using hx::fw::MenuKind;

// A bare entry of the given kind, with empty id and label and no optional fields.
MenuEntry kind(MenuKind k) { return {k, {}, {}, std::nullopt, std::nullopt}; }
MenuEntry item(std::string id) { return {MenuKind::Item, id, id, std::nullopt, std::nullopt}; }

// Items show as their id, separators as "-", and every other kind as "std".
std::vector<std::string> names(const std::vector<MenuEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    out.push_back(e.kind == MenuKind::Item ? e.id : e.kind == MenuKind::Separator ? "-" : "std");
  }
  return out;
}

// CmdOrCtrl and Ctrl both become <Control>, and a repeated modifier appears once. "++" and "Plus"
// both give plus. F25, an unknown modifier, a missing key, a key of several letters and empty text
// all give nullopt.
TEST(ToolkitAccelerator, Table) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"CmdOrCtrl+,", "<Control>comma"},
      {"CmdOrCtrl+N", "<Control>n"},
      {"CmdOrCtrl+Shift+N", "<Control><Shift>n"},
      {"cmdorctrl+shift+r", "<Control><Shift>r"},
      {"Ctrl+Control+R", "<Control>r"},
      {"Alt+F4", "<Alt>F4"},
      {"CmdOrCtrl++", "<Control>plus"},
      {"CmdOrCtrl+Plus", "<Control>plus"},
      {"Shift+PageDown", "<Shift>Page_Down"},
      {"F11", "F11"},
      {"F25", std::nullopt},
      {"Hyper+N", std::nullopt},
      {"CmdOrCtrl+", std::nullopt},
      {"CmdOrCtrl+NN", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(hx::fw::toolkit_accelerator(text), expected);
  }
}

// About and Quit are kept and show as "std"; Services, Hide, HideOthers and ShowAll are dropped.
// Separators left next to each other merge into one.
TEST(ShownEntries, DropsMacOnlyKindsAndMergesSeparators) {
  const std::vector<MenuEntry> first = {
      kind(MenuKind::About),    kind(MenuKind::Separator), item("settings"),     kind(MenuKind::Separator),
      kind(MenuKind::Services), kind(MenuKind::Separator), kind(MenuKind::Hide), kind(MenuKind::HideOthers),
      kind(MenuKind::ShowAll),  kind(MenuKind::Separator), kind(MenuKind::Quit)};
  EXPECT_EQ(names(hx::fw::shown_entries(first)),
            (std::vector<std::string>{"std", "-", "settings", "-", "std"}));
  // No separator leads or trails.
  const std::vector<MenuEntry> edges = {kind(MenuKind::Separator), kind(MenuKind::Hide), item("a"),
                                        kind(MenuKind::Separator), kind(MenuKind::ShowAll)};
  // A leading separator and a trailing one are dropped, even when the trailing one becomes
  // trailing only after ShowAll is removed.
  EXPECT_EQ(names(hx::fw::shown_entries(edges)), (std::vector<std::string>{"a"}));
}

}  // namespace
