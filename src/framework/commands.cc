/*
 * Checks one page call against its command table row and runs the row's body where the row's mode
 * says. dispatch finds the row by name and rejects NotSupported rows at once. extract_args then
 * checks each declared argument in order, converts byte arrays to strings, and resolves resource
 * ids and window labels against the calling window. Every declared state must be managed and the
 * optional admit hook must pass. Only then is the body run now, on the blocking pool, on a
 * detached thread, as a coroutine or handed the Settle; the Body, Task and Later paths turn a
 * std::exception into the table's failed refusal.
 */
#include "framework/commands.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>

#include "framework/core.h"

namespace hx::fw {
namespace {

// Integer and Held share one check: a resource id must be a JSON integer before extract_args looks
// it up.
bool fits(const nlohmann::json& value, ArgKind kind) {
  switch (kind) {
    case ArgKind::Text: return value.is_string();
    case ArgKind::NonEmptyText: return value.is_string() && !value.get_ref<const std::string&>().empty();
    case ArgKind::OptionalText: return value.is_string() || value.is_null();
    case ArgKind::Boolean: return value.is_boolean();
    case ArgKind::Integer:
    case ArgKind::Held: return value.is_number_integer();
    case ArgKind::Number: return value.is_number();
    case ArgKind::Bytes:
      // Every element must be an integer from 0 to 255, so a single 256, -1 or 1.5 rejects the
      // whole array; an empty array fits.
      return value.is_array() && std::ranges::all_of(value, [](const nlohmann::json& byte) {
               return byte.is_number_integer() && byte.get<long long>() >= 0 && byte.get<long long>() <= 255;
             });
    case ArgKind::Object: return value.is_object();
    case ArgKind::Any: return true;
    case ArgKind::WindowLabel: return value.is_string();
  }
  // Reached only for a value outside the enumerators.
  return false;
}

// Absent (or null) and still accepted: what the argument then reads as, or none to leave it
// out of the taken arguments.
std::optional<nlohmann::json> when_absent(const ArgSpec& arg, const std::string& caller_label) {
  // WindowLabel takes precedence over any fallback: absence or null names the caller's own label.
  if (arg.kind == ArgKind::WindowLabel) return nlohmann::json(caller_label);
  if (arg.fallback) return *arg.fallback;
  return std::nullopt;
}

// Text with no fallback is never optional, so a null given for it reaches fits and is refused as
// mistyped, not missing.
bool may_be_absent(const ArgSpec& arg) {
  return arg.kind == ArgKind::OptionalText || arg.kind == ArgKind::WindowLabel || arg.fallback.has_value();
}

std::string bytes_of(const nlohmann::json& array) {
  std::string out;
  out.reserve(array.size());
  // fits has already bounded each element to 0..255, so narrowing to char keeps the byte; [72,
  // 105] gives "Hi".
  for (const auto& byte : array) out.push_back(static_cast<char>(byte.get<int>()));
  return out;
}

// Rethrows only to read the message; any throw not derived from std::exception gives a fixed text.
std::string what_of(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// A body that throws still answers its call, with the table's text for it.
Answer run_body(const Body& body, const CallContext& context, const Refusals& refusals) {
  // Refusals name context.key, the whole key the page called, not the row's name.
  try {
    return body(context);
  } catch (const std::exception& e) {
    return hx::fail(refusals.failed(context.key, e.what()));
  }
}

}  // namespace

// at and get throw when the key is absent or of another type; a body that reads a key its row
// declared gets the value extract_args checked.
std::string Args::text(std::string_view key) const { return object_.at(std::string(key)).get<std::string>(); }

std::optional<std::string> Args::optional_text(std::string_view key) const {
  const auto it = object_.find(std::string(key));
  // An OptionalText sent as null is kept as null in the object, so it reads as none, the same as
  // an absent key.
  if (it == object_.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

bool Args::boolean(std::string_view key) const { return object_.at(std::string(key)).get<bool>(); }

long long Args::integer(std::string_view key) const { return object_.at(std::string(key)).get<long long>(); }

double Args::number(std::string_view key) const { return object_.at(std::string(key)).get<double>(); }

const nlohmann::json& Args::value(std::string_view key) const { return object_.at(std::string(key)); }

const char* kind_text(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text: return "a string";
    case ArgKind::NonEmptyText: return "a non-empty string";
    case ArgKind::OptionalText: return "a string or null";
    case ArgKind::Boolean: return "a boolean";
    case ArgKind::Integer: return "an integer";
    case ArgKind::Number: return "a number";
    case ArgKind::Bytes: return "an array of bytes";
    case ArgKind::Object: return "an object";
    case ArgKind::Any: return "a value";
    case ArgKind::Held: return "a resource id";
    case ArgKind::WindowLabel: return "a window label";
  }
  return "?";
}

std::string invalid_args(std::string_view command, std::string_view key) {
  return fmt::format("invalid args `{}` for command `{}`", key, command);
}

std::string invalid_args(std::string_view command, const ArgSpec& arg) {
  return invalid_args(command, arg.key);
}

// The command is ignored; the answer is the exception's text alone.
std::string failure_text(std::string_view, std::string_view what) { return std::string(what); }

std::string not_supported(std::string_view command) {
  return fmt::format("not supported on Linux: {}", command);
}

std::string state_refusal(std::string_view command) {
  return fmt::format("state not managed for command {}", command);
}

CommandTable::CommandTable(std::vector<CommandSpec> commands, Refusals refusals)
    : commands_(std::move(commands)), refusals_(refusals) {}

// Linear search by exact name; when two rows share a name, the first one wins.
const CommandSpec* CommandTable::find(std::string_view name) const {
  const auto it = std::ranges::find(commands_, name, &CommandSpec::name);
  return it == commands_.end() ? nullptr : &*it;
}

hx::Result<Args> extract_args(const CommandSpec& spec, const nlohmann::json& args, const Refusals& refusals,
                              std::string_view command, const std::string& caller_label,
                              detail::WindowEntry* window) {
  // Only declared keys are copied into taken, so undeclared keys the page sent never reach the
  // body.
  nlohmann::json taken = nlohmann::json::object();
  // Resolved objects are collected here and attached only after the loop, once every argument has
  // passed.
  std::vector<std::pair<std::string, std::shared_ptr<void>>> held;
  for (const auto& arg : spec.args) {
    // A payload that is not an object behaves as if every key were absent.
    const auto it = args.is_object() ? args.find(arg.key) : args.end();
    const bool absent = !args.is_object() || it == args.end();
    // Null counts as absent only for kinds that accept absence; for any other kind it goes on to
    // the kind check.
    if (absent || (it->is_null() && may_be_absent(arg))) {
      if (!may_be_absent(arg)) return hx::fail(refusals.missing(command, arg));
      if (auto value = when_absent(arg, caller_label)) {
        taken[arg.key] = std::move(*value);
      } else if (!absent) {
        taken[arg.key] = nullptr;
      }
    } else if (!fits(*it, arg.kind)) {
      return hx::fail(refusals.mistyped(command, arg));
    } else if (arg.kind == ArgKind::Bytes) {
      taken[arg.key] = bytes_of(*it);
    } else {
      taken[arg.key] = *it;
    }
    // Without a window, Held and WindowLabel values stay an unresolved integer and text.
    if (window == nullptr) continue;
    if (arg.kind == ArgKind::Held) {
      const long long rid = taken[arg.key].get<long long>();
      auto object = window->core->resources.get_any(rid, std::type_index(*arg.held));
      // An id that names nothing of the declared type is refused with the row's missing text and
      // the id, e.g. "no such file 7" for missing "no such file" and rid 7.
      if (!object) return hx::fail(fmt::format("{} {}", arg.missing, rid));
      held.emplace_back(arg.key, std::move(object));
    } else if (arg.kind == ArgKind::WindowLabel) {
      // The label is either the page's text or the caller's own label from when_absent; either way
      // it must name an open window.
      const auto& label = taken[arg.key].get_ref<const std::string&>();
      if (window->core->find(label) == nullptr) return hx::fail(fmt::format("window not found: {}", label));
    }
  }
  Args out(std::move(taken));
  for (auto& [key, object] : held) out.hold(std::move(key), std::move(object));
  return out;
}

bool dispatch(const CommandTable& table, const Host& host, std::string_view name, const Call& call,
              Settle settle) {
  const CommandSpec* spec = table.find(name);
  if (spec == nullptr) return false;
  if (spec->mode == Mode::NotSupported) {
    settle(hx::fail(not_supported(spec->name)));
    return true;
  }

  // Copied by value so that each deferred job below carries its own refusal functions past this
  // call.
  const Refusals refusals = table.refusals();
  // Argument refusals name call.command, the key the page called, while the state and
  // not-supported refusals name the row.
  auto args = extract_args(*spec, call.args, refusals, call.command, call.window_label, host.window);
  if (!args) {
    settle(hx::fail(args.error()));
    return true;
  }
  // Every declared state must be managed; a Host with no lookup refuses any row that declares one.
  for (const auto& type : spec->states) {
    if (!host.states || !host.states(type)) {
      settle(hx::fail(state_refusal(spec->name)));
      return true;
    }
  }
  CallContext context{host.app,     spec->name,  std::move(*args), host.states,
                      call.command, host.window, call.window_label};
  // admit runs on the calling thread after the arguments and states have passed, before the
  // context is moved anywhere.
  if (spec->admit) {
    if (auto admitted = spec->admit(context); !admitted) {
      settle(hx::fail(admitted.error()));
      return true;
    }
  }

  switch (spec->mode) {
    case Mode::AtOnce: settle(run_body(spec->body, context, refusals)); break;
    case Mode::Blocking:
      // The context is moved into the job, and settle and refusals are copied, so the job outlives
      // this call.
      host.spawn_blocking([body = spec->body, context = std::move(context), settle, refusals]() {
        settle(run_body(body, context, refusals));
      });
      break;
    case Mode::OwnThread:
      try {
        // The thread is detached and runs on its own; if it cannot start, the system_error answers
        // the call here instead.
        std::thread([body = spec->body, context = std::move(context), settle, refusals]() {
          settle(run_body(body, context, refusals));
        }).detach();
      } catch (const std::system_error& error) {
        settle(hx::fail(refusals.failed(call.command, error.what())));
      }
      break;
    case Mode::Task:
      // When the coroutine throws, the completion handler gets an exception_ptr, and the failed
      // refusal with that exception's text replaces the answer.
      boost::asio::co_spawn(host.runtime, spec->task(std::move(context)),
                            [settle, refusals, key = call.command](std::exception_ptr error, Answer answer) {
                              if (error) answer = hx::fail(refusals.failed(key, what_of(error)));
                              settle(std::move(answer));
                            });
      break;
    // A throw from later itself is answered here with the failed refusal; otherwise later answers
    // through settle.
    case Mode::Later: try { spec->later(context, settle);
      } catch (const std::exception& e) {
        settle(hx::fail(refusals.failed(call.command, e.what())));
      }
      break;
    // These rows were answered before the arguments were checked, so this case does nothing.
    case Mode::NotSupported: break;
  }
  return true;
}

}  // namespace hx::fw
