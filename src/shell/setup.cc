#include "shell/setup.h"

#include <cstdlib>

#include "shell/app_menu.h"
#include "shell/deep_links.h"
#include "shell/menu_events.h"
#include "shell/subsystem_hooks.h"

namespace hx::shell {
namespace {

hx::fw::Menu menu_to_set() {
  hx::fw::Menu menu = app_menu();
#ifdef HALVANTH_TEST_HOOKS
  // Test builds: HALVANTH_TEST_MENU_FAILURE names a plain item without an identifier, which the
  // framework refuses, so a test can watch setup stop at the menu.
  if (const char* label = std::getenv("HALVANTH_TEST_MENU_FAILURE")) {
    menu.submenus.back().entries.push_back({hx::fw::MenuKind::Item, {}, label, std::nullopt, std::nullopt});
  }
#endif
  return menu;
}

}  // namespace

hx::Result<void> setup_app(hx::fw::AppHandle app) {
  if (auto set = app.set_menu(menu_to_set()); !set) return set;
  app.on_menu_event(&on_menu_event);
  listen_for_deep_links(app);
  start_update_check(app);
  start_sidecar_threads(app);
  return {};
}

}  // namespace hx::shell
