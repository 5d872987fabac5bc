// The list of built-in modules by name, and what their tables share: the refusal texts and
// the reading of the calling window.
#include <algorithm>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "framework/modules/modules.h"
#include "platform/app_log.h"

namespace hx::fw::detail {
namespace {

// Every built-in module that has keys in the access data, by name.
constexpr ModuleSlot kModules[] = {
    {"app", app_commands},
    {"deep-link", deep_link_commands},
    {"dialog", dialog_commands},
    {"event", event_commands},
    {"fs", fs_commands},
    {"image", image_commands},
    {"menu", menu_commands},
    {"notification", notification_commands},
    {"opener", opener_commands},
    {"os", os_commands},
    {"path", path_commands},
    {"process", process_commands},
    {"resources", resources_commands},
    {"shell", shell_commands},
    {"tray", tray_commands},
    {"webview", webview_commands},
    {"window", window_commands},
};

// Modules with keys in the access data whose commands come with the application's plug-in.
constexpr std::string_view kSuppliedModules[] = {"updater"};

std::string failed(std::string_view command, std::string_view what) {
  hx::app_log(spdlog::level::err, "command {} failed: {}", command, what);
  return failure_text(command, what);
}

}  // namespace

std::span<const ModuleSlot> modules() { return kModules; }

const ModuleSlot* find_module(std::string_view name) {
  const auto it = std::ranges::find(kModules, name, &ModuleSlot::name);
  return it == std::end(kModules) ? nullptr : &*it;
}

bool supplied_module(std::string_view name) {
  return std::ranges::find(kSuppliedModules, name) != std::end(kSuppliedModules);
}

std::string module_unavailable(std::string_view module, std::string_view key) {
  return fmt::format("module {} is not available in this build: {}", module, key);
}

const Refusals& module_refusals() {
  static constexpr Refusals refusals{hx::fw::invalid_args, hx::fw::invalid_args, failed};
  return refusals;
}

Core& core_of(const CallContext& call) { return *call.window->core; }

WindowEntry& caller_of(const CallContext& call) { return *call.window; }

WindowEntry& window_arg(const CallContext& call, std::string_view key) {
  return *core_of(call).find(call.args.text(key));
}

}  // namespace hx::fw::detail
