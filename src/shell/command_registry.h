#pragma once
// The command registry: the fixed table of the page's 22 native commands, rows of the
// framework's command table shape (framework/commands.h: arguments, states, Mode, dispatch).
// A missing or mistyped argument rejects the call with the shell's own texts,
// missing_arg_refusal() and arg_refusal().
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/commands.h"

namespace hx::shell {

using hx::fw::Answer;
using hx::fw::ArgKind;
using hx::fw::Args;
using hx::fw::ArgSpec;
using hx::fw::Body;
using hx::fw::CallContext;
using hx::fw::CommandSpec;
using hx::fw::Host;
using hx::fw::Mode;
using hx::fw::Settle;
using hx::fw::state_refusal;
using hx::fw::state_type;
using hx::fw::StateLookup;
using hx::fw::TaskBody;

// The refusals of argument checking; both name the key and the command.
std::string missing_arg_refusal(std::string_view command, std::string_view key);
std::string arg_refusal(std::string_view command, std::string_view key, ArgKind expected);

// Checks `args` against the declaration with the shell's refusal texts.
hx::Result<Args> extract_args(const CommandSpec& spec, const nlohmann::json& args);

// Each subsystem's rows. The bodies of runner_commands.cc, sidecar_commands.cc and
// updater_commands.cc belong to those subsystems.
std::vector<CommandSpec> shell_app_commands();
std::vector<CommandSpec> runner_commands();
std::vector<CommandSpec> sidecar_commands();
std::vector<CommandSpec> updater_commands();

// A table of the application's commands, refusing with the shell's texts.
class Registry : public hx::fw::CommandTable {
 public:
  explicit Registry(std::vector<CommandSpec> commands);
};

// The application's table: shell, runner, sidecar and update commands (22 in all).
const Registry& registry();

using hx::fw::dispatch;

// The framework's command handler.
bool dispatch_command(hx::fw::AppHandle app, hx::fw::Call call, hx::fw::Reply reply);

}  // namespace hx::shell
