#pragma once
// The command registry: the fixed table of the page's 22 native commands. Each entry names
// its command, declares its arguments (camelCase JSON key and kind) and the managed states
// it needs, and says where its body runs:
//   Mode::AtOnce   - on the calling (GTK main) thread, answered before dispatch returns;
//   Mode::Blocking - on the framework's blocking pool, answered when the body ends (bodies
//                    that may wait long: a child process, a large file);
//   Mode::OwnThread - on a thread of its own, answered when the body ends (bodies that wait
//                    without bound, for the user: a few of them must not fill the pool);
//   Mode::Task     - as a detached coroutine on the asynchronous runtime.
// The arguments are checked in declaration order before any body runs; the first missing
// or mistyped one rejects the call with arg_refusal().
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "platform/result.h"

namespace hx::shell {

enum class ArgKind { Text, OptionalText, Boolean };
enum class Mode { AtOnce, Blocking, OwnThread, Task };

struct ArgSpec {
  std::string key;  // matched exactly, case-sensitive
  ArgKind kind;
};

// The arguments of one call, already checked against the command's declaration.
class Args {
 public:
  Args() = default;
  explicit Args(nlohmann::json object) : object_(std::move(object)) {}
  std::string text(std::string_view key) const;
  // A missing key or JSON null gives none.
  std::optional<std::string> optional_text(std::string_view key) const;
  bool boolean(std::string_view key) const;

 private:
  nlohmann::json object_ = nlohmann::json::object();
};

using StateLookup = std::function<std::shared_ptr<void>(std::type_index)>;

// What a body receives: the application handle, its checked arguments and its states.
struct CallContext {
  hx::fw::AppHandle app;
  std::string command;
  Args args;
  StateLookup states;

  // Only for a state the command declared: dispatch has checked that it is managed.
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(states(std::type_index(typeid(T))));
  }
};

// A text goes to the page as a JSON string, a flag as true/false, nothing as null; the
// error text rejects the call.
using Answer = hx::Result<nlohmann::json>;
using Body = std::function<Answer(const CallContext&)>;
using TaskBody = std::function<boost::asio::awaitable<Answer>(CallContext)>;

struct CommandSpec {
  std::string name;
  std::vector<ArgSpec> args;
  std::vector<std::type_index> states;
  Mode mode = Mode::AtOnce;
  Body body;       // AtOnce, Blocking and OwnThread
  TaskBody task;   // Task
};

template <class T>
std::type_index state_type() {
  return std::type_index(typeid(T));
}

// The refusals of argument checking; both name the key and the command.
std::string missing_arg_refusal(std::string_view command, std::string_view key);
std::string arg_refusal(std::string_view command, std::string_view key, ArgKind expected);
std::string state_refusal(std::string_view command);

// Checks `args` against the declaration. A payload that is not an object counts as an empty
// object, so commands without keyed arguments still run. Undeclared keys are ignored.
hx::Result<Args> extract_args(const CommandSpec& spec, const nlohmann::json& args);

// Each subsystem's rows. The bodies of runner_commands.cc, sidecar_commands.cc and
// updater_commands.cc belong to those subsystems.
std::vector<CommandSpec> shell_commands();
std::vector<CommandSpec> runner_commands();
std::vector<CommandSpec> sidecar_commands();
std::vector<CommandSpec> updater_commands();

class Registry {
 public:
  explicit Registry(std::vector<CommandSpec> commands);
  // Exact byte comparison: no trimming, no case folding, no prefix match.
  const CommandSpec* find(std::string_view name) const;
  const std::vector<CommandSpec>& commands() const { return commands_; }

 private:
  std::vector<CommandSpec> commands_;
};

// The application's table: shell, runner, sidecar and update commands (22 in all).
const Registry& registry();

// Where bodies run; the application's runtime and blocking pool, or a test's own.
struct Host {
  hx::fw::AppHandle app;
  StateLookup states;
  boost::asio::any_io_executor runtime;
  std::function<void(std::function<void()>)> spawn_blocking;
};

using Settle = std::function<void(Answer)>;

// False (and `settle` untouched) for a name that is not in the table; otherwise the call is
// answered through `settle` exactly once, now or when its body ends.
bool dispatch(const Registry& table, const Host& host, const hx::fw::Call& call, Settle settle);

// The framework's command handler.
bool dispatch_command(hx::fw::AppHandle app, hx::fw::Call call, hx::fw::Reply reply);

}  // namespace hx::shell
