#include "shell/app_menu.h"

#include "halvanth/build_settings.h"

namespace hx::shell {
namespace {

using hx::fw::MenuEntry;
using hx::fw::MenuKind;

MenuEntry item(std::string_view id, std::string label,
               std::optional<std::string> accelerator = std::nullopt) {
  return {MenuKind::Item, std::string(id), std::move(label), std::move(accelerator), std::nullopt};
}

MenuEntry standard(MenuKind kind) { return {kind, {}, {}, std::nullopt, std::nullopt}; }

}  // namespace

hx::fw::AboutMetadata about_metadata() {
  return {hx::settings::kProductName, hx::settings::kVersion,      hx::settings::kCopyright,
          hx::settings::kWebsite,     hx::settings::kWebsiteLabel, hx::settings::kSupportEmail};
}

hx::fw::Menu app_menu() {
  namespace id = menu_ids;
  const MenuEntry separator = standard(MenuKind::Separator);
  MenuEntry about{MenuKind::About,
                  {},
                  std::string("About ") + hx::settings::kProductName,
                  std::nullopt,
                  about_metadata()};
  return {{
      {hx::settings::kProductName,
       {about, separator, item(id::kSettings, "Settings\u2026", "CmdOrCtrl+,"), separator,
        standard(MenuKind::Services), separator, standard(MenuKind::Hide), standard(MenuKind::HideOthers),
        standard(MenuKind::ShowAll), separator, standard(MenuKind::Quit)}},
      {"File",
       {item(id::kNewChat, "New Chat", "CmdOrCtrl+N"),
        item(id::kNewDocument, "New Document\u2026", "CmdOrCtrl+Shift+N"), separator,
        standard(MenuKind::CloseWindow)}},
      {"Edit",
       {standard(MenuKind::Undo), standard(MenuKind::Redo), separator, standard(MenuKind::Cut),
        standard(MenuKind::Copy), standard(MenuKind::Paste), standard(MenuKind::SelectAll)}},
      {"View",
       {item(id::kReload, "Reload", "CmdOrCtrl+R"),
        item(id::kForceReload, "Force Reload", "CmdOrCtrl+Shift+R"), separator,
        standard(MenuKind::FullScreen)}},
      {"Window",
       {standard(MenuKind::Minimize), standard(MenuKind::Maximize), separator,
        standard(MenuKind::CloseWindow)}},
      {"Help", {item(id::kOpenDocs, "Halvanth Docs"), item(id::kOpenSupport, "Contact Support")}},
  }};
}

}  // namespace hx::shell
