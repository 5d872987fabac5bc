#pragma once
// The application menu: six submenus ("Halvanth", "File", "Edit", "View", "Window", "Help")
// whose plain items carry the seven identifiers the menu-event handler acts on.
#include <string_view>

#include "framework/menu.h"

namespace hx::shell::menu_ids {
inline constexpr std::string_view kSettings = "settings";
inline constexpr std::string_view kNewChat = "new_chat";
inline constexpr std::string_view kNewDocument = "new_document";
inline constexpr std::string_view kReload = "reload";
inline constexpr std::string_view kForceReload = "force_reload";
inline constexpr std::string_view kOpenDocs = "open_docs";
inline constexpr std::string_view kOpenSupport = "open_support";
}  // namespace hx::shell::menu_ids

namespace hx::shell {

// Name, version, the maker's notice, website and its label, and the support address.
hx::fw::AboutMetadata about_metadata();

hx::fw::Menu app_menu();

}  // namespace hx::shell
