#include <algorithm>
#include <fmt/format.h>

#include "framework/modules/modules.h"

namespace hx::fw::detail {
namespace {

// Every module that has keys in the access data, by name.
constexpr ModuleSlot kModules[] = {
    {"app", handle_app},
    {"deep-link", handle_deep_link},
    {"dialog", handle_dialog},
    {"event", handle_event},
    {"fs", handle_fs},
    {"image", handle_image},
    {"menu", handle_menu},
    {"notification", handle_notification},
    {"opener", handle_opener},
    {"os", handle_os},
    {"path", handle_path},
    {"process", handle_process},
    {"resources", handle_resources},
    {"shell", handle_shell},
    {"tray", handle_tray},
    {"updater", nullptr},
    {"webview", handle_webview},
    {"window", handle_window},
};

}  // namespace

const ModuleSlot* find_module(std::string_view name) {
  const auto it = std::ranges::find(kModules, name, &ModuleSlot::name);
  return it == std::end(kModules) ? nullptr : &*it;
}

std::string module_unavailable(std::string_view module, std::string_view key) {
  return fmt::format("module {} is not available in this build: {}", module, key);
}

}  // namespace hx::fw::detail
