#include "shell/command_registry.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/app_log.h"
#include "shell/managed_states.h"

namespace hx::shell {
namespace {

std::string missing(std::string_view command, const ArgSpec& arg) {
  return missing_arg_refusal(command, arg.key);
}

std::string mistyped(std::string_view command, const ArgSpec& arg) {
  return arg_refusal(command, arg.key, arg.kind);
}

// A body that failed unexpectedly is logged as well as answered, as the modules' are.
std::string failed(std::string_view command, std::string_view what) {
  std::string text = fmt::format("command {} failed: {}", command, what);
  hx::app_log(spdlog::level::err, "{}", text);
  return text;
}

constexpr hx::fw::Refusals kShellRefusals{missing, mistyped, failed};

}  // namespace

std::string missing_arg_refusal(std::string_view command, std::string_view key) {
  return fmt::format("invalid arguments for command {}: missing required key {}", command, key);
}

std::string arg_refusal(std::string_view command, std::string_view key, ArgKind expected) {
  return fmt::format("invalid arguments for command {}: key {} must be {}", command, key,
                     hx::fw::kind_text(expected));
}

hx::Result<Args> extract_args(const CommandSpec& spec, const nlohmann::json& args) {
  return hx::fw::extract_args(spec, args, kShellRefusals, spec.name);
}

Registry::Registry(std::vector<CommandSpec> commands) : CommandTable(std::move(commands), kShellRefusals) {}

const Registry& registry() {
  static const Registry table = [] {
    std::vector<CommandSpec> all;
    for (auto part : {shell_app_commands(), runner_commands(), sidecar_commands(), updater_commands()}) {
      std::ranges::move(part, std::back_inserter(all));
    }
    return Registry(std::move(all));
  }();
  return table;
}

bool dispatch_command(hx::fw::AppHandle app, hx::fw::Call call, hx::fw::Reply reply) {
  const Host host{app, app_states(app), app.executor(),
                  [app](std::function<void()> work) { app.spawn_blocking(std::move(work)); }};
  return dispatch(registry(), host, call, [reply](Answer answer) { reply.settle(std::move(answer)); });
}

}  // namespace hx::shell
