#pragma once
// The runner's one shared record. Each part sits behind its own asynchronous mutex (Guarded<T>,
// runner/async_mutex.h); a step locks exactly one part, does its work and releases it before it
// locks another, so no lock order exists. Never hold a part across a wait on another part, and
// never across a blocking call longer than a file-system query.
//
//   auto mode = co_await state->mode.copy();            // read one part
//   { auto root = co_await state->root.lock(); *root = p; }  // change it
//
// Handlers get the state as std::shared_ptr<RunnerState> and keep their own clone while they
// run. The connected flag is atomic and read without a lock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "runner/async_mutex.h"
#include "runner/constants.h"
#include "runner/outbox.h"
#include "socketio/client.h"

namespace hx::runner {

// Values the tests shorten; everything else uses the defaults.
struct RunnerSettings {
  std::chrono::milliseconds approval_timeout = APPROVAL_TIMEOUT;
  std::chrono::milliseconds heartbeat_interval = HEARTBEAT_INTERVAL;
  std::size_t outbox_limit = OUTBOX_LIMIT;
  std::chrono::milliseconds reconnect_delay = RECONNECT_DELAY;
  std::chrono::milliseconds reconnect_delay_max = RECONNECT_DELAY_MAX;
  std::string extra_ca_file;  // PEM trusted in addition to the system's (tests' TLS peers)
};

// The connection a handler answers on: the client handle plus the number of the account (service
// address and user) it was made for, so results of an abandoned account never enter the outbox
// of the next one.
struct Link {
  hx::sio::Client client;
  std::uint64_t account = 0;
};

// Sends a page event ("runner-status") to every page; the shell passes one that wraps its app
// handle, so the runner does not depend on the framework.
using PageEmitter = std::function<void(const std::string& event, const nlohmann::json& payload)>;

// The sending end of one pending approval; dropping it unsent ends the wait as refused.
struct ApprovalSlot;
class ApprovalSender {
 public:
  explicit ApprovalSender(std::shared_ptr<ApprovalSlot> slot) : slot_(std::move(slot)) {}
  ApprovalSender(ApprovalSender&&) noexcept = default;
  ApprovalSender& operator=(ApprovalSender&&) noexcept;
  ApprovalSender(const ApprovalSender&) = delete;
  ~ApprovalSender();
  // Delivers the decision once; a no-op when the waiting side is gone.
  void send(bool approved);
  bool holds(const ApprovalSlot* slot) const { return slot_.get() == slot; }

 private:
  void close();
  std::shared_ptr<ApprovalSlot> slot_;
};

// Defined by the terminals; the runner core only keeps the map.
struct TerminalSession;

// The end of a client that the runner asked for itself (retire_client, runner/connection.h).
struct Retirement {
  std::mutex mu;
  bool retired = false;  // its late notices change no state
  // A client connected when it was ended, held until its close notice has run: the notice is
  // delivered only while a handle lives, and every close is recorded.
  std::optional<hx::sio::Client> closing;
};

struct ClientSlot {
  std::optional<hx::sio::Client> client;
  std::shared_ptr<Retirement> retirement;
};

class RunnerState {
 public:
  explicit RunnerState(RunnerSettings s = {})
      : settings(std::move(s)), outbox(Outbox(settings.outbox_limit)) {}
  RunnerState(const RunnerState&) = delete;
  RunnerState& operator=(const RunnerState&) = delete;

  const RunnerSettings settings;

  // The connection made by the last runner_connect.
  Guarded<ClientSlot> client;
  // Task id -> the sender that ends its approval wait.
  Guarded<std::unordered_map<std::string, ApprovalSender>> pending_approvals;
  // Task id -> process id (its own process group) of a running command or code task.
  Guarded<std::unordered_map<std::string, std::uint32_t>> running_tasks;
  // The project folder, as the text that set it.
  Guarded<std::optional<std::filesystem::path>> root;
  // "approve", "auto" or "free".
  Guarded<std::string> mode{std::string("approve")};
  // term_id -> open terminal.
  Guarded<std::unordered_map<std::string, std::shared_ptr<TerminalSession>>> terminals;
  // Results waiting for "runner.result_ack".
  Guarded<Outbox> outbox;

  std::atomic<bool> connected{false};
};

// The alias names the record as the rest of the design calls it.
using RunnerInner = RunnerState;

}  // namespace hx::runner
