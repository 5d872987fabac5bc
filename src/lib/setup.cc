/*
 * Sets the menu and its event handler, then starts deep-link listening, the update check and the
 * sidecar threads.
 */
#include "lib/setup.h"

#include "lib/app_menu.h"
#include "lib/deep_links.h"
#include "lib/menu_events.h"
#include "lib/subsystem_hooks.h"

namespace hx::shell {

hx::Result<void> setup_app(hx::fw::AppHandle app) {
  // A menu that fails to set returns its error at once, so nothing after it starts.
  if (auto set = app.set_menu(app_menu()); !set) return set;
  app.on_menu_event(&on_menu_event);
  listen_for_deep_links(app);
  start_update_check(app);
  start_sidecar_threads(app);
  return {};
}

}  // namespace hx::shell
