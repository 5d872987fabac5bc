#include <algorithm>
#include <fmt/format.h>

#include "framework/modules/modules.h"

namespace hx::fw::detail {
namespace {

// Every module that has keys in the access data, by name.
constexpr ModuleSlot kModules[] = {
    {"app", handle_app},
    {"deep-link", nullptr},
    {"dialog", nullptr},
    {"event", handle_event},
    {"fs", nullptr},
    {"image", nullptr},
    {"menu", nullptr},
    {"notification", nullptr},
    {"opener", nullptr},
    {"os", nullptr},
    {"path", nullptr},
    {"process", nullptr},
    {"resources", nullptr},
    {"shell", nullptr},
    {"tray", nullptr},
    {"updater", nullptr},
    {"webview", nullptr},
    {"window", nullptr},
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
