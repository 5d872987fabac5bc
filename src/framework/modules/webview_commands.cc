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

bool handle_webview(Core& core, WindowEntry& entry, std::string_view command, const Call& call,
                    const Reply& reply) {
  if (command == "get_all_webviews") {
    auto views = nlohmann::json::array();
    for (const auto& [label, window] : core.windows) {
      views.push_back({{"label", label}, {"windowLabel", label}});
    }
    reply.resolve(views);
    return true;
  }
  if (command != "webview_position" && command != "webview_size" &&
      command != "internal_toggle_devtools") {
    return false;
  }
  WindowEntry* target = target_window(core, entry, call, reply);
  if (target == nullptr) return true;
  if (command == "webview_position") {
    reply.resolve(view_position_in_window(*target));
  } else if (command == "webview_size") {
    reply.resolve(view_size(*target));
  } else {
    toggle_inspector(*target);
    reply.resolve(nullptr);
  }
  return true;
}

}  // namespace hx::fw::detail
