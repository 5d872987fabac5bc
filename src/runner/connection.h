#pragma once
// The service connection: runner_connect with registration, the connect and close notices, the
// runner's identity, and the dispatch of the service events.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "runner/state.h"

namespace hx::runner {

struct ConnectArgs {
  std::string url;
  std::string token;
  std::string user_id;
  std::optional<std::string> runner_name;
};

// Answers the runner identifier, or "could not connect to Halvanth: {e}" /
// "connected but could not register: {e}".
asio::awaitable<hx::Result<std::string>> runner_connect(std::shared_ptr<RunnerState> state, ConnectArgs args,
                                                        PageEmitter emit);

#ifdef HALVANTH_TEST_HOOKS
// Test builds: the next registration of runner_connect awaits this instead of its emit, so a
// test can make it fail at the moment it picks (once the connect notice has reported, say).
using RegistrationHook = std::function<asio::awaitable<hx::Result<void>>()>;
void set_registration_hook(RegistrationHook hook);

// Sets the hook for its own life and clears it at its end, so a test that fails before the
// hook is used leaves none behind for the next registration in the same process.
class RegistrationHookScope {
 public:
  explicit RegistrationHookScope(RegistrationHook hook) { set_registration_hook(std::move(hook)); }
  ~RegistrationHookScope() { set_registration_hook(nullptr); }
  RegistrationHookScope(const RegistrationHookScope&) = delete;
  RegistrationHookScope& operator=(const RegistrationHookScope&) = delete;
};
#endif

// Ends a client of the runner's own accord: no reconnection, and its late notices change no
// state; its close is still recorded.
void retire_client(hx::sio::Client& client, const std::shared_ptr<Retirement>& retirement);
// Ends the current client, if there is one, and clears `connected` either way. The caller holds
// the client lock (`slot` is its content), so a connect notice still under way cannot report
// after it.
void retire_current_client(RunnerState& state, ClientSlot& slot);

// Sends "runner-status" to every page; a failure is logged and otherwise ignored.
void emit_runner_status(const PageEmitter& emit, const nlohmann::json& payload);

// "runner-" and the nanoseconds since 1970 in decimal.
std::string new_runner_id();
// The identifier kept in ~/.halvanth/machine_id, made and saved when there is none.
std::string load_runner_id();
// runnerName (trimmed not empty, not "My machine"), the host name (".local" removed), the
// COMPUTERNAME variable, "My machine".
std::string choose_runner_name(const std::optional<std::string>& runner_name,
                               const std::optional<std::string>& host_name,
                               const std::optional<std::string>& computer_name);
// The same with this machine's host name and environment.
std::string runner_name(const std::optional<std::string>& runner_name);

}  // namespace hx::runner
