#pragma once
// Command tables: every page command, whether a framework module's ("plugin:fs|stat"), the
// update plug-in's or the application's own ("runner_connect"), is a row of a table of this
// one shape. A row names its command, declares its arguments (JSON key and kind) and the
// managed states it needs, and says where its body runs:
//   Mode::AtOnce    - on the calling (GTK main) thread, answered before dispatch returns;
//   Mode::Blocking  - on the blocking pool, answered when the body ends (bodies that may wait
//                     long: a child process, a large file);
//   Mode::OwnThread - on a thread of its own, answered when the body ends (bodies that wait
//                     without bound, for the user: a few of them must not fill the pool);
//   Mode::Task      - as a detached coroutine on the asynchronous runtime;
//   Mode::Later     - on the calling thread, handed the Settle to answer with when its own
//                     work ends (a dialog's response, a watch); dropping every copy of it
//                     unanswered rejects the call;
//   Mode::NotSupported - no body: the call is rejected with "not supported on Linux: {name}".
// The arguments are checked in declaration order before any body runs; the first missing or
// mistyped one rejects the call with the table's own refusal text, so a body reads them
// without checks.
//
// A framework module declares its table in modules/<name>_commands.cc (the model is
// modules/os_commands.cc; modules/event_commands.cc shows arguments) with designated
// initializers, and modules/table.cc lists it by module name:
//   const CommandTable& event_commands() {
//     static const CommandTable table({
//         {.name = "emit", .args = {{"event", ArgKind::NonEmptyText}, {"payload", ArgKind::Any,
//         json(nullptr)}},
//          .body = [](const CallContext& call) -> Answer { ...; return nullptr; }},
//         {.name = "register_listener", .mode = Mode::NotSupported},
//     }, module_refusals());
//     return table;
//   }
// In a body, call.args.text("event"), .integer(..), .held<T>("rid"), ...; the module's
// helpers (modules/modules.h) give the Core, the calling window and a window argument.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "platform/result.h"

namespace hx::fw {

namespace detail {
struct WindowEntry;
}

enum class ArgKind {
  Text,          // a string, possibly empty
  NonEmptyText,  // a string with at least one byte
  OptionalText,  // a string or null, or absent: reads as the fallback, else as none
  Boolean,
  Integer,      // a JSON integer
  Number,       // any JSON number
  Bytes,        // an array of integers 0..255 (a page's Uint8Array), read as a byte string
  Object,       // a JSON object
  Any,          // any JSON value
  Held,         // the resource id of an object of the declared type the page holds
  WindowLabel,  // a window's label; absent or null names the calling window
};

enum class Mode { AtOnce, Blocking, OwnThread, Task, Later, NotSupported };

struct ArgSpec {
  std::string key;  // matched exactly, case-sensitive
  ArgKind kind;
  // When set, an absent or null value reads as this (of any kind but Held and WindowLabel).
  std::optional<nlohmann::json> fallback = std::nullopt;
  // ArgKind::Held: the type of the object, and the refusal of an id that names none of that
  // type, "{missing} {rid}".
  const std::type_info* held = nullptr;
  std::string missing = {};
};

// A Held argument of type T ("rid" by default, as the modules name it).
template <class T>
ArgSpec held_rid(std::string missing, std::string key = "rid") {
  return ArgSpec{std::move(key), ArgKind::Held, std::nullopt, &typeid(T), std::move(missing)};
}

// The arguments of one call, already checked against the command's declaration.
class Args {
 public:
  Args() = default;
  explicit Args(nlohmann::json object) : object_(std::move(object)) {}
  std::string text(std::string_view key) const;  // also NonEmptyText, WindowLabel, Bytes
  // A missing key or JSON null gives none.
  std::optional<std::string> optional_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  long long integer(std::string_view key) const;
  double number(std::string_view key) const;
  const nlohmann::json& value(std::string_view key) const;  // Object and Any
  template <class T>
  std::shared_ptr<T> held(std::string_view key) const {
    return std::static_pointer_cast<T>(held_.at(std::string(key)));
  }

  void hold(std::string key, std::shared_ptr<void> object) { held_[std::move(key)] = std::move(object); }

 private:
  nlohmann::json object_ = nlohmann::json::object();
  std::unordered_map<std::string, std::shared_ptr<void>> held_;
};

using StateLookup = std::function<std::shared_ptr<void>(std::type_index)>;

template <class T>
std::type_index state_type() {
  return std::type_index(typeid(T));
}

// What a body receives: the application handle, its checked arguments and its states.
struct CallContext {
  AppHandle app;
  std::string command;  // the row's name
  Args args;
  StateLookup states;
  std::string key;                        // the whole key the page called ("plugin:os|arch")
  detail::WindowEntry* window = nullptr;  // the calling window, for calls from a web view
  std::string window_label = {};          // the calling window's label

  // A state the command declared is there (dispatch has checked that it is managed); a body
  // may also look up one it did not declare, which is null when it is not managed.
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(states(std::type_index(typeid(T))));
  }
};

// A text goes to the page as a JSON string, a flag as true/false, nothing as null; the
// error text rejects the call.
using Answer = hx::Result<nlohmann::json>;
using Settle = std::function<void(Answer)>;
using Body = std::function<Answer(const CallContext&)>;
using TaskBody = std::function<boost::asio::awaitable<Answer>(CallContext)>;
using LaterBody = std::function<void(const CallContext&, Settle)>;
using Admission = std::function<hx::Result<void>(const CallContext&)>;

struct CommandSpec {
  std::string name;
  std::vector<ArgSpec> args = {};
  std::vector<std::type_index> states = {};
  Mode mode = Mode::AtOnce;
  Body body = {};        // AtOnce, Blocking and OwnThread
  TaskBody task = {};    // Task
  LaterBody later = {};  // Later
  // Optional: run on the calling thread once the arguments are checked, before the body runs
  // or is sent anywhere (what only the GTK thread may read); its failure rejects the call.
  Admission admit = {};
};

// A table's own refusal texts, each given the key the page called: an argument that is
// missing, one of the wrong kind, and a body that threw.
struct Refusals {
  std::string (*missing)(std::string_view command, const ArgSpec& arg);
  std::string (*mistyped)(std::string_view command, const ArgSpec& arg);
  std::string (*failed)(std::string_view command, std::string_view what);
};

// "a string", "a boolean", ...: how the shell's refusals name a kind.
const char* kind_text(ArgKind kind);
// The plug-in modules' refusal of an argument, missing or of the wrong kind:
// "invalid args `{key}` for command `{command}`".
std::string invalid_args(std::string_view command, std::string_view key);
std::string invalid_args(std::string_view command, const ArgSpec& arg);
// A body that threw, answered with the exception's text alone.
std::string failure_text(std::string_view command, std::string_view what);
// "not supported on Linux: {command}", for commands with no meaning on this platform.
std::string not_supported(std::string_view command);
std::string state_refusal(std::string_view command);

class CommandTable {
 public:
  CommandTable(std::vector<CommandSpec> commands, Refusals refusals);
  // Exact byte comparison: no trimming, no case folding, no prefix match.
  const CommandSpec* find(std::string_view name) const;
  const std::vector<CommandSpec>& commands() const { return commands_; }
  const Refusals& refusals() const { return refusals_; }

 private:
  std::vector<CommandSpec> commands_;
  Refusals refusals_;
};

// Checks `args` against the declaration; `command` is the key the refusals name. A payload
// that is not an object counts as an empty object, so commands without keyed arguments still
// run. Undeclared keys are ignored. Held and WindowLabel arguments are looked up in the
// calling window's application; without one (`window` null) they are read as an integer and
// a text.
hx::Result<Args> extract_args(const CommandSpec& spec, const nlohmann::json& args, const Refusals& refusals,
                              std::string_view command, const std::string& caller_label = {},
                              detail::WindowEntry* window = nullptr);

// Where bodies run: the application's runtime and blocking pool, or a test's own.
struct Host {
  AppHandle app;
  StateLookup states;
  boost::asio::any_io_executor runtime;
  std::function<void(std::function<void()>)> spawn_blocking;
  detail::WindowEntry* window = nullptr;  // the calling window, for calls from a web view
};

// False (and `settle` untouched) for a name that is not in the table; otherwise the call is
// answered through `settle` exactly once, now or when its body ends. `name` is the row's
// name, `call.command` the key the page called (the same for the application's commands).
bool dispatch(const CommandTable& table, const Host& host, std::string_view name, const Call& call,
              Settle settle);
inline bool dispatch(const CommandTable& table, const Host& host, const Call& call, Settle settle) {
  return dispatch(table, host, call.command, call, std::move(settle));
}

}  // namespace hx::fw
