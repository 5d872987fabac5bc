#include "runner/connection.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <spdlog/spdlog.h>

#include "platform/app_log.h"
#include "platform/host_name.h"
#include "runner/audit.h"
#include "runner/event_names.h"
#include "runner/events.h"
#include "runner/handlers.h"
#include "runner/results.h"
#include "runner/utf8_text.h"

namespace hx::runner {

namespace {

std::string trim(std::string_view s) { return std::string(trim_unicode_white_space(s)); }

// What every handler of one connection shares. The state is held weakly: the state holds the
// client, which holds these handlers.
struct Connection {
  std::weak_ptr<RunnerState> state;
  PageEmitter emit;
  std::string runner_id;
  std::string name;
  std::uint64_t account = 0;
  std::shared_ptr<Retirement> retirement = std::make_shared<Retirement>();
};

bool is_retired(const Connection& c) {
  std::lock_guard held(c.retirement->mu);
  return c.retirement->retired;
}

nlohmann::json register_payload(const Connection& c) {
  nlohmann::json payload = nlohmann::json::object();
  payload["name"] = c.name;
  payload["platform"] = RUNNER_PLATFORM;
  payload["runner_id"] = c.runner_id;
  return payload;
}

nlohmann::json connected_status(const std::string& runner_id) {
  nlohmann::json payload = nlohmann::json::object();
  payload["connected"] = true;
  payload["runner_id"] = runner_id;
  return payload;
}

// The runner may end this client (runner_disconnect, a replacing runner_connect) during any
// wait, so the retirement is checked again after each one; the status changes under the
// client lock, which the ending holds too, so a late notice never undoes it.
asio::awaitable<void> handle_connect_event(std::shared_ptr<Connection> c, hx::sio::Client client) {
  auto state = c->state.lock();
  if (!state || is_retired(*c)) co_return;
  co_await emit_quietly(client, REGISTER_EVENT, register_payload(*c));
  {
    auto slot = co_await state->client.lock();
    if (is_retired(*c)) co_return;
    state->connected.store(true);
    emit_runner_status(c->emit, connected_status(c->runner_id));
  }
  audit("socket.connect", c->runner_id, "registered");
  Link link{std::move(client), c->account};  // built before the co_await (g++ 12)
  co_await resend_outbox(state, std::move(link));
}

asio::awaitable<void> handle_close_event(std::shared_ptr<Connection> c, hx::sio::Client) {
  // Every close is recorded. A client that the runner ended itself is not reconnecting:
  // runner_disconnect or the replacing runner_connect has reported the state.
  auto state = c->state.lock();
  bool retired;
  {
    std::lock_guard held(c->retirement->mu);
    retired = c->retirement->retired;
    if (retired) c->retirement->closing.reset();  // the handle's work is done
  }
  if (!state || retired) {
    audit("socket.close", "-", "disconnected; reconnecting");
    co_return;
  }
  state->connected.store(false);
  emit_runner_status(c->emit, nlohmann::json{{"connected", false}});
  audit("socket.close", "-", "disconnected; reconnecting");
}

asio::awaitable<void> call_handler(const RunnerEvent* event, std::shared_ptr<RunnerState> state, Link link,
                                   nlohmann::json request) {
  try {
    co_await event->handler(std::move(state), std::move(link), std::move(request));
  } catch (const std::exception& e) {
    hx::app_log(spdlog::level::warn, "handler of {} failed: {}", event->name, e.what());
  }
}

asio::awaitable<void> deliver(std::shared_ptr<Connection> c, const RunnerEvent* event,
                              hx::sio::Payload payload, hx::sio::Client client) {
  auto state = c->state.lock();
  if (!state) co_return;
  Link link{std::move(client), c->account};
  nlohmann::json request = payload_to_value(payload);
  if (event->delivery == Delivery::detached) {
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, call_handler(event, std::move(state), std::move(link), std::move(request)),
                   asio::detached);
    co_return;
  }
  co_await call_handler(event, std::move(state), std::move(link), std::move(request));
}

// The outbox and the terminals belong to one service address and user: another account first
// drops them. Gives the account number that this connection's results carry.
asio::awaitable<std::uint64_t> claim_account(std::shared_ptr<RunnerState> state, const ConnectArgs& args) {
  const std::pair<std::string, std::string> key{args.url, args.user_id};
  bool switched = false;
  std::uint64_t account;
  {
    auto outbox = co_await state->outbox.lock();
    if (outbox->owner != key) {
      switched = outbox->owner.has_value();
      outbox->clear();
      outbox->owner = key;
      ++outbox->account;
    }
    account = outbox->account;
  }
  if (switched) co_await close_terminals(state);
  co_return account;
}

#ifdef HALVANTH_TEST_HOOKS
std::mutex registration_hook_mu;
RegistrationHook registration_hook;  // guarded by registration_hook_mu
#endif

// The registration that runner_connect sends once it is connected.
asio::awaitable<hx::Result<void>> send_registration(hx::sio::Client& client, const Connection& c) {
#ifdef HALVANTH_TEST_HOOKS
  RegistrationHook hook;
  {
    std::lock_guard held(registration_hook_mu);
    hook = std::exchange(registration_hook, nullptr);
  }
  if (hook) co_return co_await hook();
#endif
  co_return co_await client.emit(REGISTER_EVENT, register_payload(c));
}

// A client whose connect failed before it took the slot. Its connect notice may already have
// reported it connected; under the client lock, the notice's word is withdrawn unless another
// client holds the slot.
asio::awaitable<void> retire_unplaced_client(RunnerState& state, hx::sio::Client& client, const Connection& c) {
  auto slot = co_await state.client.lock();
  retire_client(client, c.retirement);
  if (!slot->client && state.connected.exchange(false)) {
    emit_runner_status(c.emit, nlohmann::json{{"connected", false}});
  }
}

}  // namespace

#ifdef HALVANTH_TEST_HOOKS
void set_registration_hook(RegistrationHook hook) {
  std::lock_guard held(registration_hook_mu);
  registration_hook = std::move(hook);
}
#endif

void retire_client(hx::sio::Client& client, const std::shared_ptr<Retirement>& retirement) {
  if (retirement) {
    std::lock_guard held(retirement->mu);
    retirement->retired = true;
    // A close notice that ran before this saw the client still serving, and then it is no
    // longer connected; otherwise its close notice comes and releases the handle.
    if (client.connected()) retirement->closing = client;
  }
  client.disconnect();
}

void retire_current_client(RunnerState& state, ClientSlot& slot) {
  if (slot.client) {
    retire_client(*slot.client, slot.retirement);
    slot.client.reset();
    slot.retirement.reset();
  }
  state.connected.store(false);
}

void emit_runner_status(const PageEmitter& emit, const nlohmann::json& payload) {
  if (!emit) return;
  try {
    emit(STATUS_PAGE_EVENT, payload);
  } catch (const std::exception& e) {
    hx::app_log(spdlog::level::warn, "runner-status not delivered: {}", e.what());
  }
}

std::string new_runner_id() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return "runner-" + std::to_string(ns > 0 ? ns : 0);
}

std::string load_runner_id() {
  auto dir = runner_data_dir();
  if (!dir) return new_runner_id();
  const auto file = *dir / "machine_id";
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::stringstream buf;
      buf << in.rdbuf();
      const std::string content = buf.str();
      if (is_valid_utf8(content)) {
        std::string id = trim(content);
        if (!id.empty()) return id;
      }
    }
  }
  std::string id = new_runner_id();
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << id;  // a failed write leaves this identifier for this connection only
  return id;
}

std::string choose_runner_name(const std::optional<std::string>& runner_name,
                               const std::optional<std::string>& host_name,
                               const std::optional<std::string>& computer_name) {
  if (runner_name && !trim(*runner_name).empty() && *runner_name != DEFAULT_RUNNER_NAME) {
    return *runner_name;
  }
  if (host_name) {
    std::string host = trim(utf8_lossy(*host_name));
    constexpr std::string_view suffix = ".local";
    if (host.ends_with(suffix)) host.erase(host.size() - suffix.size());
    if (!host.empty()) return host;
  }
  if (computer_name && !computer_name->empty()) return *computer_name;
  return DEFAULT_RUNNER_NAME;
}

std::string runner_name(const std::optional<std::string>& name) {
  std::optional<std::string> computer;
  if (const char* v = std::getenv("COMPUTERNAME")) computer = v;
  return choose_runner_name(name, hx::platform::host_name(), computer);
}

asio::awaitable<hx::Result<std::string>> runner_connect(std::shared_ptr<RunnerState> state, ConnectArgs args,
                                                        PageEmitter emit) {
  {
    auto slot = co_await state->client.lock();
    retire_current_client(*state, *slot);
  }
  auto c = std::make_shared<Connection>();
  c->state = state;
  c->emit = std::move(emit);
  c->account = co_await claim_account(state, args);
  c->runner_id = load_runner_id();
  c->name = runner_name(args.runner_name);

  hx::sio::Options options;
  options.url = args.url;
  options.auth = nlohmann::json{{"token", args.token}, {"userId", args.user_id}};
  options.reconnect_delay = state->settings.reconnect_delay;
  options.reconnect_delay_max = state->settings.reconnect_delay_max;
  options.extra_ca_file = state->settings.extra_ca_file;
  auto client = hx::sio::Client::create(co_await asio::this_coro::executor, options);
  client.on_connect([c](hx::sio::Client cl) { return handle_connect_event(c, std::move(cl)); });
  client.on_close([c](hx::sio::Client cl) { return handle_close_event(c, std::move(cl)); });
  for (const auto& event : RUNNER_EVENTS) {
    const RunnerEvent* ev = &event;
    client.on(std::string(event.name), [c, ev](hx::sio::Payload p, hx::sio::Client cl) {
      return deliver(c, ev, std::move(p), std::move(cl));
    });
  }

  if (auto connected = co_await client.connect(); !connected) {
    co_await retire_unplaced_client(*state, client, *c);
    co_return hx::fail("could not connect to Halvanth: " + connected.error());
  }
  if (auto registered = co_await send_registration(client, *c); !registered) {
    co_await retire_unplaced_client(*state, client, *c);
    co_return hx::fail("connected but could not register: " + registered.error());
  }
  {
    auto slot = co_await state->client.lock();
    // An overlapping connect's client.
    if (slot->client) retire_client(*slot->client, slot->retirement);
    slot->client = client;
    slot->retirement = c->retirement;
    // Under the lock, so a runner_disconnect right after it has the last word.
    state->connected.store(true);
    emit_runner_status(c->emit, connected_status(c->runner_id));
  }
  co_return c->runner_id;
}

}  // namespace hx::runner
