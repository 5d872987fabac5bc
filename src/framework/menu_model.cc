/*
 * Holds the toolkit-free menu rules: each standard kind's label and accelerator, which kinds this
 * layer drops, how a submenu's entries are tidied, and how accelerator text is translated into
 * GTK's syntax. The translation splits off modifier tokens one at a time and maps each through a
 * fixed table. It then names the remaining key, and any unknown token makes the whole text
 * unreadable.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "framework/menu.h"
#include "platform/ascii_case.h"

namespace hx::fw {
namespace {

// Expects a lowercased token and only exact matches count. "cmdorctrl" becomes <Control>, while
// "cmd" becomes <Super>.
std::optional<std::string_view> modifier(const std::string& token) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kModifiers{{
      {"cmdorctrl", "<Control>"},
      {"commandorcontrol", "<Control>"},
      {"ctrl", "<Control>"},
      {"control", "<Control>"},
      {"cmd", "<Super>"},
      {"command", "<Super>"},
      {"super", "<Super>"},
      {"meta", "<Super>"},
      {"shift", "<Shift>"},
      {"alt", "<Alt>"},
      {"option", "<Alt>"},
  }};
  for (const auto& [name, gtk] : kModifiers) {
    if (token == name) return gtk;
  }
  return std::nullopt;
}

// The toolkit's key name of one accelerator key, nullopt when it has none.
std::optional<std::string> key_name(std::string_view key) {
  // For a single character, letters are lowercased ("N" -> "n"), digits stay as they are, and the
  // listed punctuation gets GTK's key name. Any other character has no name.
  if (key.size() == 1) {
    const char c = key.front();
    if (hx::is_ascii_alnum(c)) return std::string(1, hx::ascii_lower(c));
    static constexpr std::array<std::pair<char, std::string_view>, 13> kPunctuation{{
        {',', "comma"},
        {'.', "period"},
        {'/', "slash"},
        {'-', "minus"},
        {'=', "equal"},
        {';', "semicolon"},
        {'\'', "apostrophe"},
        {'[', "bracketleft"},
        {']', "bracketright"},
        {'\\', "backslash"},
        {'`', "grave"},
        {'+', "plus"},
        {' ', "space"},
    }};
    for (const auto& [ch, name] : kPunctuation) {
      if (key.front() == ch) return std::string(name);
    }
    return std::nullopt;
  }
  // Longer names are compared lowercased and returned in GTK's own spelling: "pageup" ->
  // "Page_Up".
  const std::string name = hx::ascii_lower(key);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kNamed{{
      {"plus", "plus"},
      {"space", "space"},
      {"tab", "Tab"},
      {"enter", "Return"},
      {"return", "Return"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"},
  }};
  for (const auto& [text, gtk] : kNamed) {
    if (name == text) return std::string(gtk);
  }
  // Function keys from F1 to F24: "f12" -> "F12". "f0" and "f25" are rejected, and "f123" is too
  // long to be tried. At most two digits reach stoi.
  if (name.size() >= 2 && name.size() <= 3 && name.front() == 'f' &&
      std::all_of(name.begin() + 1, name.end(), [](unsigned char c) { return std::isdigit(c); })) {
    const int number = std::stoi(name.substr(1));
    if (number >= 1 && number <= 24) return "F" + name.substr(1);
  }
  return std::nullopt;
}

}  // namespace

// Item and Separator have no standard label or accelerator. Their labels come from the entry, or
// they show none.
StandardItem standard_item(MenuKind kind) {
  switch (kind) {
    case MenuKind::Item:
    case MenuKind::Separator: return {"", ""};
    case MenuKind::About: return {"About", ""};
    case MenuKind::Services: return {"Services", ""};
    case MenuKind::Hide: return {"Hide", ""};
    case MenuKind::HideOthers: return {"Hide Others", ""};
    case MenuKind::ShowAll: return {"Show All", ""};
    case MenuKind::Quit: return {"Quit", "<Control>q"};
    case MenuKind::CloseWindow: return {"Close Window", "<Control>w"};
    case MenuKind::Undo: return {"Undo", "<Control>z"};
    case MenuKind::Redo: return {"Redo", "<Control><Shift>z"};
    case MenuKind::Cut: return {"Cut", "<Control>x"};
    case MenuKind::Copy: return {"Copy", "<Control>c"};
    case MenuKind::Paste: return {"Paste", "<Control>v"};
    case MenuKind::SelectAll: return {"Select All", "<Control>a"};
    case MenuKind::FullScreen: return {"Toggle Full Screen", "F11"};
    case MenuKind::Minimize: return {"Minimize", "<Control>m"};
    case MenuKind::Maximize: return {"Maximize", ""};
  }
  // Reached only for a value outside the enumerators.
  return {"", ""};
}

bool platform_omits(MenuKind kind) {
  return kind == MenuKind::Services || kind == MenuKind::Hide || kind == MenuKind::HideOthers ||
         kind == MenuKind::ShowAll;
}

// Omitted kinds are dropped before the separator check, so separators around them merge. Example:
// [Sep, Item A, Sep, Hide, Sep, Item B, Sep] -> [A, Sep, B].
std::vector<MenuEntry> shown_entries(const std::vector<MenuEntry>& entries) {
  std::vector<MenuEntry> shown;
  for (const auto& entry : entries) {
    if (platform_omits(entry.kind)) continue;
    if (entry.kind == MenuKind::Separator && (shown.empty() || shown.back().kind == MenuKind::Separator)) {
      continue;
    }
    shown.push_back(entry);
  }
  // At most one separator can trail, because consecutive ones are never pushed.
  if (!shown.empty() && shown.back().kind == MenuKind::Separator) shown.pop_back();
  return shown;
}

std::optional<std::string> toolkit_accelerator(std::string_view accelerator) {
  // An empty text has no accelerator at all.
  if (accelerator.empty()) return std::nullopt;
  std::string modifiers;
  std::string_view rest = accelerator;
  // Tokens are split on "+", except that a trailing "+" is the key itself ("Ctrl++").
  while (true) {
    const auto plus = rest.find('+');
    // Stops when there is no '+' left, when '+' is the last character (the key is '+'), or when
    // '+' comes first. Example: "Ctrl++" takes "Ctrl", leaves "+", and gives "<Control>plus".
    if (plus == std::string_view::npos || plus + 1 == rest.size() || plus == 0) break;
    const auto gtk = modifier(hx::ascii_lower(rest.substr(0, plus)));
    if (!gtk) return std::nullopt;
    // A repeated modifier is added once: "Ctrl+CmdOrCtrl+X" -> "<Control>x".
    if (modifiers.find(*gtk) == std::string::npos) modifiers += *gtk;
    rest.remove_prefix(plus + 1);
  }
  const auto key = key_name(rest);
  if (!key) return std::nullopt;
  // "CmdOrCtrl+Shift+N" -> "<Control><Shift>n". Modifiers keep the order in which they were
  // written.
  return modifiers + *key;
}

}  // namespace hx::fw
