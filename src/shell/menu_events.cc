/*
 * Turns a menu identifier into one action variant, then carries it out. Reloads run as scripts in
 * the main window, three identifiers become page events, and two open external links through the
 * system opener.
 */
#include "shell/menu_events.h"

#include <nlohmann/json.hpp>

#include "config/main_window.h"
#include "halvanth/build_settings.h"
#include "shell/app_menu.h"
#include "shell/url_opener.h"

namespace hx::shell {

MenuAction menu_action(std::string_view id) {
  namespace ids = menu_ids;
  if (id == ids::kReload) return EvalInMain{std::string(kReloadScript)};
  if (id == ids::kForceReload) return EvalInMain{std::string(kForceReloadScript)};
  if (id == ids::kSettings || id == ids::kNewChat || id == ids::kNewDocument) {
    // The event name is the prefix followed by the identifier unchanged, for example
    // kMenuEventPrefix + kNewChat.
    return EmitMenuEvent{std::string(kMenuEventPrefix) + std::string(id)};
  }
  if (id == ids::kOpenDocs) return OpenUrl{std::string(hx::settings::kWebsite) + "/help"};
  if (id == ids::kOpenSupport) return OpenUrl{std::string("mailto:") + hx::settings::kSupportEmail};
  // Any other identifier maps to NoAction, which on_menu_event leaves unhandled.
  return NoAction{};
}

void on_menu_event(hx::fw::AppHandle app, const std::string& id) {
  const MenuAction action = menu_action(id);
  if (const auto* eval = std::get_if<EvalInMain>(&action)) {
    // A closed main window makes this a no-op.
    app.eval(std::string(hx::config::kMainWindowLabel), eval->script);
  } else if (const auto* event = std::get_if<EmitMenuEvent>(&action)) {
    app.emit(event->event, nlohmann::json(nullptr));
  } else if (const auto* open = std::get_if<OpenUrl>(&action)) {
    // The opener's result is dropped, so a failed open goes unreported.
    open_url(open->url, [](const hx::Result<void>&) {});
  }
}

}  // namespace hx::shell
