// The web-view module: each window holds one web view under the window's label. Pages may
// read where the views are and how large, and open the inspector where the build allows it.
#include "framework/modules/modules.h"
#include "framework/modules/window_facts.h"

namespace hx::fw::detail {
namespace {

// The inspector is for builds with developer extras on; elsewhere the toggle does nothing.
void toggle_inspector(WindowEntry& entry) {
  WebKitSettings* settings = webkit_web_view_get_settings(entry.view);
  if (!webkit_settings_get_enable_developer_extras(settings)) return;
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(entry.view);
  if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
}

}  // namespace

const CommandTable& webview_commands() {
  static const ArgSpec target{"label", ArgKind::WindowLabel};
  static const CommandTable table(
      {
          {.name = "get_all_webviews",
           .body = [](const CallContext& call) -> Answer {
             auto views = nlohmann::json::array();
             for (const auto& [label, window] : core_of(call).windows) {
               views.push_back({{"label", label}, {"windowLabel", label}});
             }
             return views;
           }},
          {.name = "webview_position",
           .args = {target},
           .body = [](const CallContext& call) -> Answer {
             return view_position_in_window(window_arg(call));
           }},
          {.name = "webview_size",
           .args = {target},
           .body = [](const CallContext& call) -> Answer { return view_size(window_arg(call)); }},
          {.name = "internal_toggle_devtools",
           .args = {target},
           .body = [](const CallContext& call) -> Answer {
             toggle_inspector(window_arg(call));
             return nullptr;
           }},
      },
      module_refusals());
  return table;
}

}  // namespace hx::fw::detail
