#pragma once
// The menu-event handler: reloads of the main window, the three menu events to the pages, and
// the help and support links.
#include <string>
#include <string_view>
#include <variant>

#include "framework/app.h"

namespace hx::shell {

inline constexpr std::string_view kReloadScript = "location.reload()";
inline constexpr std::string_view kForceReloadScript = "location.replace(location.href.split('#')[0])";
inline constexpr std::string_view kMenuEventPrefix = "halvanth://menu/";

// What one identifier does; identifiers match exactly, case included.
struct EvalInMain {
  std::string script;
};
struct EmitMenuEvent {
  std::string event;
};
struct OpenUrl {
  std::string url;
};
struct NoAction {};
using MenuAction = std::variant<NoAction, EvalInMain, EmitMenuEvent, OpenUrl>;

MenuAction menu_action(std::string_view id);

// The framework's menu-event handler: carries out the action of `id`, links through the
// system's opener; every failure is silent.
void on_menu_event(hx::fw::AppHandle app, const std::string& id);

}  // namespace hx::shell
