#include "shell/command_registry.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>

#include "shell/managed_states.h"

namespace hx::shell {
namespace {

const char* kind_text(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text: return "a string";
    case ArgKind::OptionalText: return "a string or null";
    case ArgKind::Boolean: return "a boolean";
  }
  return "?";
}

bool fits(const nlohmann::json& value, ArgKind kind) {
  switch (kind) {
    case ArgKind::Text: return value.is_string();
    case ArgKind::OptionalText: return value.is_string() || value.is_null();
    case ArgKind::Boolean: return value.is_boolean();
  }
  return false;
}

std::string what_of(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// A body that throws still answers its call, with the exception's text.
Answer run_body(const Body& body, const CallContext& context) {
  try {
    return body(context);
  } catch (const std::exception& e) {
    return hx::fail(fmt::format("command {} failed: {}", context.command, e.what()));
  }
}

}  // namespace

std::string Args::text(std::string_view key) const {
  return object_.at(std::string(key)).get<std::string>();
}

std::optional<std::string> Args::optional_text(std::string_view key) const {
  const auto it = object_.find(std::string(key));
  if (it == object_.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

bool Args::boolean(std::string_view key) const { return object_.at(std::string(key)).get<bool>(); }

std::string missing_arg_refusal(std::string_view command, std::string_view key) {
  return fmt::format("invalid arguments for command {}: missing required key {}", command, key);
}

std::string arg_refusal(std::string_view command, std::string_view key, ArgKind expected) {
  return fmt::format("invalid arguments for command {}: key {} must be {}", command, key,
                     kind_text(expected));
}

std::string state_refusal(std::string_view command) {
  return fmt::format("state not managed for command {}", command);
}

hx::Result<Args> extract_args(const CommandSpec& spec, const nlohmann::json& args) {
  nlohmann::json taken = nlohmann::json::object();
  for (const auto& arg : spec.args) {
    const auto it = args.is_object() ? args.find(arg.key) : args.end();
    if (!args.is_object() || it == args.end()) {
      if (arg.kind == ArgKind::OptionalText) continue;
      return hx::fail(missing_arg_refusal(spec.name, arg.key));
    }
    if (!fits(*it, arg.kind)) return hx::fail(arg_refusal(spec.name, arg.key, arg.kind));
    taken[arg.key] = *it;
  }
  return Args(std::move(taken));
}

Registry::Registry(std::vector<CommandSpec> commands) : commands_(std::move(commands)) {}

const CommandSpec* Registry::find(std::string_view name) const {
  const auto it = std::ranges::find(commands_, name, &CommandSpec::name);
  return it == commands_.end() ? nullptr : &*it;
}

const Registry& registry() {
  static const Registry table = [] {
    std::vector<CommandSpec> all;
    for (auto part : {shell_commands(), runner_commands(), sidecar_commands(), updater_commands()}) {
      std::ranges::move(part, std::back_inserter(all));
    }
    return Registry(std::move(all));
  }();
  return table;
}

bool dispatch(const Registry& table, const Host& host, const hx::fw::Call& call, Settle settle) {
  const CommandSpec* spec = table.find(call.command);
  if (spec == nullptr) return false;

  auto args = extract_args(*spec, call.args);
  if (!args) {
    settle(hx::fail(args.error()));
    return true;
  }
  for (const auto& type : spec->states) {
    if (!host.states || !host.states(type)) {
      settle(hx::fail(state_refusal(spec->name)));
      return true;
    }
  }
  CallContext context{host.app, spec->name, std::move(*args), host.states};

  switch (spec->mode) {
    case Mode::AtOnce:
      settle(run_body(spec->body, context));
      break;
    case Mode::Blocking:
      host.spawn_blocking([body = spec->body, context = std::move(context), settle]() {
        settle(run_body(body, context));
      });
      break;
    case Mode::OwnThread:
      try {
        std::thread([body = spec->body, context = std::move(context), settle]() {
          settle(run_body(body, context));
        }).detach();
      } catch (const std::system_error& error) {
        settle(hx::fail(fmt::format("command {} failed: {}", spec->name, error.what())));
      }
      break;
    case Mode::Task:
      boost::asio::co_spawn(host.runtime, spec->task(std::move(context)),
                            [settle](std::exception_ptr error, Answer answer) {
                              if (error) answer = hx::fail(what_of(error));
                              settle(std::move(answer));
                            });
      break;
  }
  return true;
}

bool dispatch_command(hx::fw::AppHandle app, hx::fw::Call call, hx::fw::Reply reply) {
  const Host host{app, app_states(app), app.executor(),
                  [app](std::function<void()> work) { app.spawn_blocking(std::move(work)); }};
  return dispatch(registry(), host, call,
                  [reply](Answer answer) { reply.settle(std::move(answer)); });
}

}  // namespace hx::shell
