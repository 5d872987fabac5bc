// The socket.io client's connection machinery: Engine.IO heartbeats, the namespace
// handshake, the write queue, the ordered delivery queue and reconnection. Everything that touches a
// connection runs on one strand; the handlers run on the executor the client was created with.
#include "socketio/client.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "socketio/backoff.h"
#include "socketio/packet.h"
#include "socketio/transport.h"
#include "socketio/url.h"

namespace hx::sio {

namespace beast = boost::beast;
namespace ssl = asio::ssl;

namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
// After disconnect() the "41" gets this long to leave before the socket is cut anyway.
constexpr std::chrono::milliseconds kGoodbyeGrace{1000};
constexpr std::string_view kNotConnected = "not connected";

// Completion of one emit or connect: the empty text on success, otherwise the error; run
// on the waiting coroutine's own executor.
struct Done {
  template <class Handler>
  explicit Done(Handler&& h)
      : executor(asio::get_associated_executor(h)), handler(std::forward<Handler>(h)) {}
  asio::any_io_executor executor;
  asio::any_completion_handler<void(std::string)> handler;
};

// What waits for a handler, in arrival order.
struct Item {
  enum class Kind { Event, BinaryEvent, Connect, Close } kind;
  std::string text;       // the event's JSON array
  std::size_t bytes = 0;  // the memory it holds while it waits
};

// An item with its real cost: the entry itself and its text's allocation (which, for an
// event cut out of its frame, is the whole frame's), not just the text's length.
Item make_item(Item::Kind kind, std::string text = {}) {
  // The allocator's own header and rounding on every heap block.
  constexpr std::size_t kHeapBlockOverhead = 16;
  static const std::size_t inline_capacity = std::string().capacity();
  const std::size_t heap = text.capacity() > inline_capacity ? text.capacity() + 1 + kHeapBlockOverhead : 0;
  return Item{kind, std::move(text), sizeof(Item) + heap};
}

bool is_event(const Item& item) {
  return item.kind == Item::Kind::Event || item.kind == Item::Kind::BinaryEvent;
}

// A frame to write and, for emits, whom to tell when it is out.
struct Out {
  std::string frame;
  std::optional<Done> done;
  bool close_after = false;
};

// One WebSocket connection and its protocol state.
struct Conn {
  Conn(asio::any_io_executor strand, std::unique_ptr<Transport> t)
      : transport(std::move(t)), watchdog(strand) {}

  enum class Ns { Opening, Connecting, Connected, Failed };

  std::unique_ptr<Transport> transport;
  asio::steady_timer watchdog;
  OpenInfo open;
  Ns ns = Ns::Opening;
  std::string ns_error;
  std::deque<Out> out;
  bool writing = false;
  bool dead = false;
  std::string dead_reason;
  std::size_t attachments_left = 0;
  std::optional<std::string> pending_binary;  // a BINARY_EVENT for "/" waiting for its attachments
};

void complete(Done done, std::string error) {
  auto ex = done.executor;
  asio::post(ex, [h = std::move(done.handler), error = std::move(error)]() mutable {
    std::move(h)(std::move(error));
  });
}

}  // namespace

// The shared state of one client; every coroutine holds it, so a late timer or read never
// touches freed memory. The public Impl only owns it and ends it when the last handle goes.
class Core : public std::enable_shared_from_this<Core> {
 public:
  Core(asio::any_io_executor ex, Options options)
      : pool_(ex),
        strand_(asio::make_strand(ex)),
        options_(std::move(options)),
        backoff_(options_.reconnect_delay, options_.reconnect_delay_max),
        reconnect_timer_(strand_),
        wake_(strand_),
        rng_(std::random_device{}()) {}

  // Set before connect(); read-only afterwards (handlers read them from the pool).
  std::map<std::string, EventHandler, std::less<>> handlers;
  NoticeHandler on_connect;
  NoticeHandler on_close;
  std::atomic<bool> started{false};
  std::atomic<bool> connected{false};
  std::atomic<std::size_t> max_payload{0};
  std::atomic<bool> stop_requested{false};
  std::weak_ptr<Client::Impl> owner;

  void start(Done done) {
    asio::post(strand_, [self = shared_from_this(), done = std::move(done)]() mutable {
      if (self->stopped_) return complete(std::move(done), "the client was disconnected");
      if (self->supervising_) return complete(std::move(done), "already connected");
      self->supervising_ = true;
      if (!self->dispatching_) {
        self->dispatching_ = true;
        asio::co_spawn(self->strand_, self->dispatcher(self), asio::detached);
      }
      asio::co_spawn(self->strand_, self->supervise(self, std::move(done)), asio::detached);
    });
  }

  void submit(std::vector<std::string> frames, Done done) {
    bool first;
    {
      std::lock_guard lock(inbox_mu_);
      first = inbox_.empty();
      inbox_.push_back(Submission{std::move(frames), std::move(done)});
    }
    // One hop to the strand takes every emit made meanwhile, in the order they were made: a
    // burst of small events does not pay a hop each.
    if (first) asio::post(strand_, [self = shared_from_this()] { self->take_inbox(); });
  }

  void shutdown() {
    // Visible at once to connected() and emit(); the strand does the rest.
    stop_requested = true;
    connected = false;
    asio::post(strand_, [self = shared_from_this()] { self->stop_now(); });
  }

 private:
  // Emits on their way to the strand, oldest first.
  struct Submission {
    std::vector<std::string> frames;
    Done done;
  };
  std::mutex inbox_mu_;
  std::vector<Submission> inbox_;  // guarded by inbox_mu_

  // ---- strand-only state ----
  asio::any_io_executor pool_;
  asio::strand<asio::any_io_executor> strand_;
  Options options_;
  std::optional<Endpoint> endpoint_;
  std::optional<ssl::context> tls_;
  Backoff backoff_;
  asio::steady_timer reconnect_timer_;
  asio::steady_timer wake_;
  std::mt19937_64 rng_;
  bool stopped_ = false;
  bool supervising_ = false;
  bool dispatching_ = false;
  std::shared_ptr<Conn> current_;  // the established connection, if any
  std::shared_ptr<Conn> attempt_;  // a connection being set up
  std::deque<Item> queue_;
  std::atomic<std::size_t> queued_bytes_{0};  // also lowered by the pool as items are handed out

  void take_inbox() {
    std::vector<Submission> batch;
    {
      std::lock_guard lock(inbox_mu_);
      batch.swap(inbox_);
    }
    for (auto& submission : batch) queue_emit(std::move(submission));
  }

  void queue_emit(Submission submission) {
    auto conn = current_;
    if (stopped_ || !conn || conn->dead || conn->ns != Conn::Ns::Connected) {
      return complete(std::move(submission.done), std::string(kNotConnected));
    }
    // The server would drop the whole connection for it (and a resent result would do so
    // after every reconnection): refuse this one emit instead.
    for (const auto& frame : submission.frames) {
      if (conn->open.max_payload > 0 && frame.size() > conn->open.max_payload) {
        return complete(std::move(submission.done),
                        fmt::format("event too large: {} bytes, the server accepts at most {}", frame.size(),
                                    conn->open.max_payload));
      }
    }
    if (submission.frames.empty()) return complete(std::move(submission.done), std::string());
    const std::size_t last = submission.frames.size() - 1;
    for (std::size_t i = 0; i < last; ++i)
      send(conn, Out{std::move(submission.frames[i]), std::nullopt, false});
    send(conn, Out{std::move(submission.frames[last]), std::move(submission.done), false});
  }

  void stop_now() {
    if (stopped_) return;
    stopped_ = true;
    connected = false;
    reconnect_timer_.cancel();
    // Events not yet handed out are dropped; close notices still go out.
    std::erase_if(queue_, [this](const Item& item) {
      bool drop = is_event(item);
      if (drop) queued_bytes_ -= item.bytes;
      return drop;
    });
    if (attempt_) kill(attempt_, "disconnected by the client");
    if (auto conn = current_; conn && !conn->dead) {
      send(conn, Out{std::string(kDisconnectFrame), std::nullopt, true});
      conn->watchdog.expires_after(kGoodbyeGrace);
    }
    wake_.cancel();
  }

  Result<void> prepare() {
    if (!endpoint_) {
      auto ep = parse_endpoint(options_.url);
      if (!ep) return fail(ep.error());
      endpoint_ = std::move(*ep);
    }
    if (endpoint_->tls && !tls_) {
      ssl::context ctx(ssl::context::tls_client);
      beast::error_code ec;
      ctx.set_default_verify_paths(ec);
      if (ec) spdlog::warn("socketio: system CAs not loaded: {}", ec.message());
      if (!options_.extra_ca_file.empty()) {
        ctx.load_verify_file(options_.extra_ca_file, ec);
        if (ec)
          return fail(fmt::format("cannot load the CA file {}: {}", options_.extra_ca_file, ec.message()));
      }
      ctx.set_verify_mode(ssl::verify_peer);
      tls_.emplace(std::move(ctx));
    }
    return {};
  }

  std::shared_ptr<Conn> make_conn() {
    auto t = make_transport(asio::any_io_executor(strand_), endpoint_->tls ? &*tls_ : nullptr,
                            options_.max_frame_bytes, options_.resolve);
    return std::make_shared<Conn>(asio::any_io_executor(strand_), std::move(t));
  }

  void kill(const std::shared_ptr<Conn>& conn, std::string reason) {
    if (conn->dead) return;
    conn->dead = true;
    conn->dead_reason = std::move(reason);
    conn->transport->abort();
    conn->watchdog.cancel();
    for (auto& o : conn->out) {
      if (o.done) complete(std::move(*o.done), "connection closed");
    }
    conn->out.clear();
  }

  void send(const std::shared_ptr<Conn>& conn, Out out, bool urgent = false) {
    if (conn->dead) {
      if (out.done) complete(std::move(*out.done), std::string(kNotConnected));
      return;
    }
    if (urgent) {
      conn->out.push_front(std::move(out));
    } else {
      conn->out.push_back(std::move(out));
    }
    if (!conn->writing) {
      conn->writing = true;
      asio::co_spawn(strand_, writer(shared_from_this(), conn), asio::detached);
    }
  }

  // Takes everything queued and writes it in one go: a burst of emits made while a write was
  // on its way leaves together, and each is told once its bytes are out.
  asio::awaitable<void> writer(std::shared_ptr<Core> /*keeps the state alive*/, std::shared_ptr<Conn> conn) {
    std::vector<Out> batch;
    std::vector<std::string_view> texts;
    while (!conn->out.empty() && !conn->dead) {
      batch.clear();
      texts.clear();
      // A goodbye ends the batch: nothing queued after it is written.
      while (!conn->out.empty()) {
        batch.push_back(std::move(conn->out.front()));
        conn->out.pop_front();
        if (batch.back().close_after) break;
      }
      for (const auto& item : batch) texts.push_back(item.frame);
      beast::error_code ec = co_await conn->transport->write(texts);
      const std::string failure = ec ? "write failed: " + describe_error(ec) : std::string();
      bool close = false;
      for (auto& item : batch) {
        if (item.done) complete(std::move(*item.done), failure);
        close = close || item.close_after;
      }
      if (ec) {
        kill(conn, failure);
        break;
      }
      if (close) kill(conn, "disconnected by the client");
    }
    conn->writing = false;
  }

  // Ends a connection that has gone quiet: no ping within the deadline, a connect attempt
  // that takes too long, or a goodbye that cannot be written.
  asio::awaitable<void> watchdog(std::shared_ptr<Core> /*keeps the state alive*/,
                                 std::shared_ptr<Conn> conn) {
    while (!conn->dead) {
      co_await conn->watchdog.async_wait(kAsTuple);
      if (conn->dead) break;
      if (std::chrono::steady_clock::now() >= conn->watchdog.expiry()) {
        kill(conn, conn->ns == Conn::Ns::Connected ? "ping timeout" : "connect timeout");
      }
    }
  }

  void enqueue(const std::shared_ptr<Conn>& conn, Item item) {
    // Notices always find room: there is one per connection change.
    if (is_event(item) && queued_bytes_ + item.bytes > options_.max_queued_bytes) {
      spdlog::error("socketio: {} bytes wait for handlers, over the bound of {}; closing the connection",
                    queued_bytes_ + item.bytes, options_.max_queued_bytes);
      if (conn) kill(conn, "delivery queue overflow");
      return;
    }
    queued_bytes_ += item.bytes;
    queue_.push_back(std::move(item));
    wake_.cancel();
  }

  void handle_frame(const std::shared_ptr<Conn>& conn, std::string text, bool binary) {
    if (binary) {
      if (conn->attachments_left == 0) {
        spdlog::warn("socketio: binary frame without a binary packet, skipped");
        return;
      }
      if (--conn->attachments_left == 0 && conn->pending_binary) {
        std::string data = std::move(*conn->pending_binary);
        conn->pending_binary.reset();
        enqueue(conn, make_item(Item::Kind::BinaryEvent, std::move(data)));
      }
      return;
    }
    if (text.empty()) {
      spdlog::warn("socketio: empty frame skipped");
      return;
    }
    switch (text[0]) {
      case kEioPing:
        text[0] = kEioPong;
        send(conn, Out{std::move(text), std::nullopt, false}, true);
        if (conn->ns == Conn::Ns::Connected) conn->watchdog.expires_after(ping_deadline(conn));
        return;
      case kEioClose: kill(conn, "the server closed the connection"); return;
      case kEioMessage: handle_packet(conn, std::move(text)); return;
      case kEioOpen:
      case kEioPong:
      case kEioUpgrade:
      case kEioNoop: return;
      default: spdlog::warn("socketio: unknown Engine.IO packet type '{}' skipped", text[0]);
    }
  }

  void handle_packet(const std::shared_ptr<Conn>& conn, std::string text) {
    if (conn->attachments_left > 0) {
      spdlog::warn("socketio: packet arrived while {} attachments were due; they are dropped",
                   conn->attachments_left);
      conn->attachments_left = 0;
      conn->pending_binary.reset();
    }
    std::string_view body = std::string_view(text).substr(1);
    auto p = parse_sio(body);
    if (!p) {
      spdlog::warn("socketio: {}; packet skipped", p.error());
      return;
    }
    bool ours = p->nsp == "/";
    if (p->type == SioType::BinaryEvent || p->type == SioType::BinaryAck) {
      bool deliver = ours && p->type == SioType::BinaryEvent && conn->ns == Conn::Ns::Connected;
      if (p->attachments > 0) {
        conn->attachments_left = p->attachments;
        if (deliver) conn->pending_binary = std::string(p->data);
        return;
      }
      if (deliver) enqueue(conn, make_item(Item::Kind::BinaryEvent, std::string(p->data)));
      return;
    }
    if (!ours) {
      spdlog::warn("socketio: packet for namespace {} skipped", p->nsp);
      return;
    }
    switch (p->type) {
      case SioType::Connect:
        if (conn->ns == Conn::Ns::Connecting) conn->ns = Conn::Ns::Connected;
        return;
      case SioType::ConnectError:
        if (conn->ns == Conn::Ns::Connecting) {
          conn->ns = Conn::Ns::Failed;
          conn->ns_error = connect_error_message(p->data);
        } else {
          kill(conn, "connect error from the server: " + connect_error_message(p->data));
        }
        return;
      case SioType::Disconnect: kill(conn, "the server ended the session"); return;
      case SioType::Event:
        if (conn->ns == Conn::Ns::Connected) {
          // The array's text stays in the packet's string: move it rather than copy 28 MB.
          std::size_t offset = static_cast<std::size_t>(p->data.data() - text.data());
          text.erase(0, offset);
          enqueue(conn, make_item(Item::Kind::Event, std::move(text)));
        }
        return;
      default: return;  // acks: we send none, so none are awaited
    }
  }

  std::chrono::milliseconds ping_deadline(const std::shared_ptr<Conn>& conn) const {
    return conn->open.ping_interval + conn->open.ping_timeout;
  }

  asio::awaitable<std::pair<beast::error_code, bool>> read_frame(const std::shared_ptr<Conn>& conn,
                                                                 std::string& text) {
    bool binary = false;
    beast::error_code ec = co_await conn->transport->read(text, binary);
    co_return std::make_pair(ec, binary);
  }

  // One connection attempt up to the namespace CONNECT's answer; the empty text on success.
  asio::awaitable<std::string> establish(std::shared_ptr<Conn> conn) {
    attempt_ = conn;
    conn->watchdog.expires_after(options_.connect_timeout);
    asio::co_spawn(strand_, watchdog(shared_from_this(), conn), asio::detached);
    std::string err = co_await conn->transport->open(*endpoint_, options_.connect_timeout);
    // A connection ended meanwhile (time-out, disconnect()) says why in its own words.
    if (conn->dead) err = conn->dead_reason;
    std::string text;
    if (err.empty()) {
      auto [ec, binary] = co_await read_frame(conn, text);
      if (ec) {
        err = conn->dead ? conn->dead_reason : "no Engine.IO open packet: " + describe_error(ec);
      } else if (binary || text.empty() || text[0] != kEioOpen) {
        err = "the server did not open an Engine.IO session";
      } else if (auto open = parse_open(std::string_view(text).substr(1)); !open) {
        err = open.error();
      } else {
        conn->open = *open;
        conn->ns = Conn::Ns::Connecting;
        send(conn, Out{encode_connect_frame(options_.auth), std::nullopt, false});
      }
    }
    while (err.empty() && conn->ns == Conn::Ns::Connecting) {
      auto [ec, binary] = co_await read_frame(conn, text);
      if (ec) {
        err = conn->dead ? conn->dead_reason : describe_error(ec);
        break;
      }
      handle_frame(conn, std::move(text), binary);
      if (conn->dead) err = conn->dead_reason;
    }
    if (err.empty() && conn->ns == Conn::Ns::Failed) err = conn->ns_error;
    if (err.empty() && stopped_) err = "disconnected by the client";
    attempt_.reset();
    if (!err.empty()) {
      kill(conn, err);
      co_return err;
    }
    conn->watchdog.expires_after(ping_deadline(conn));
    co_return std::string();
  }

  // Makes an established connection the current one. Done before connect() completes, so
  // that an emit right after it finds the link up.
  void activate(const std::shared_ptr<Conn>& conn) {
    current_ = conn;
    max_payload = conn->open.max_payload;
    connected = !stop_requested;
    spdlog::info("socketio: connected to {}:{} (session {})", endpoint_->host, endpoint_->port,
                 conn->open.sid);
    enqueue(nullptr, make_item(Item::Kind::Connect));
  }

  // The rest of an established connection's life: reading, then the close notice.
  asio::awaitable<void> serve(std::shared_ptr<Conn> conn) {
    std::string text;
    while (!conn->dead) {
      auto [ec, binary] = co_await read_frame(conn, text);
      if (ec) {
        kill(conn, describe_error(ec));
        break;
      }
      handle_frame(conn, std::move(text), binary);
    }
    connected = false;
    max_payload = 0;
    current_.reset();
    spdlog::info("socketio: connection closed: {}", conn->dead_reason);
    enqueue(nullptr, make_item(Item::Kind::Close));
  }

  asio::awaitable<void> supervise(std::shared_ptr<Core> /*keeps the state alive*/, Done first) {
    std::string err;
    if (auto ready = prepare(); !ready) err = ready.error();
    std::shared_ptr<Conn> conn;
    if (err.empty()) {
      conn = make_conn();
      err = co_await establish(conn);
    }
    if (err.empty()) activate(conn);
    complete(std::move(first), err);
    if (!err.empty()) {
      // A first connect that fails is not retried; connect() may be called again.
      supervising_ = false;
      wake_.cancel();
      co_return;
    }
    co_await serve(conn);
    while (!stopped_) {
      std::uniform_real_distribution<double> unit(0.0, 1.0);
      auto delay = backoff_.next(unit(rng_));
      spdlog::info("socketio: reconnecting in {} ms", delay.count());
      reconnect_timer_.expires_after(delay);
      co_await reconnect_timer_.async_wait(kAsTuple);
      if (stopped_) break;
      conn = make_conn();
      err = co_await establish(conn);
      if (!err.empty()) {
        spdlog::warn("socketio: reconnection failed: {}", err);
        continue;
      }
      backoff_.reset();
      activate(conn);
      co_await serve(conn);
    }
    supervising_ = false;
    wake_.cancel();
  }

  std::optional<Client> handle() const {
    if (auto impl = owner.lock()) return Client(std::move(impl));
    return std::nullopt;
  }

  // Hands queued items to their handlers one at a time, each awaited to its end. Whatever
  // waits goes to the pool in one hop, so a burst of small events does not pay a round trip
  // between the strand and the pool for each one.
  asio::awaitable<void> dispatcher(std::shared_ptr<Core> self) {
    for (;;) {
      if (queue_.empty()) {
        if (stopped_ && !supervising_) break;
        wake_.expires_at(asio::steady_timer::time_point::max());
        co_await wake_.async_wait(kAsTuple);
        continue;
      }
      std::deque<Item> batch;
      batch.swap(queue_);
      (void)co_await asio::co_spawn(pool_, deliver_all(self, std::move(batch)), kAsTuple);
    }
    dispatching_ = false;
  }

  // Runs on the pool, off the connection's strand; an item's memory counts against the
  // queue's bound until its handler has it.
  static asio::awaitable<void> deliver_all(std::shared_ptr<Core> self, std::deque<Item> batch) {
    // co_spawn may start this inline on the strand's thread; leave it at once so that a
    // handler that blocks never holds the reader.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    for (auto& item : batch) {
      self->queued_bytes_ -= item.bytes;
      // disconnect() drops the events that no handler has yet; notices still go out.
      if (self->stop_requested && is_event(item)) continue;
      auto client = self->handle();
      if (!client) continue;
      try {
        co_await deliver(self, std::move(item), std::move(*client));
      } catch (const std::exception& e) {
        spdlog::error("socketio: a handler failed: {}", e.what());
      } catch (...) {
        spdlog::error("socketio: a handler failed");
      }
    }
  }

  // The JSON is parsed here, on the pool.
  static asio::awaitable<void> deliver(std::shared_ptr<Core> self, Item item, Client client) {
    switch (item.kind) {
      case Item::Kind::Connect:
        if (self->on_connect) co_await self->on_connect(std::move(client));
        co_return;
      case Item::Kind::Close:
        if (self->on_close) co_await self->on_close(std::move(client));
        co_return;
      case Item::Kind::Event:
      case Item::Kind::BinaryEvent: break;
    }
    auto ev = decode_event(item.text, self->options_.max_event_values);
    item.text = std::string();
    if (!ev) {
      spdlog::warn("socketio: {}; event skipped", ev.error());
      co_return;
    }
    auto it = self->handlers.find(ev->name);
    if (it == self->handlers.end() || !it->second) {
      spdlog::debug("socketio: no handler for {}", ev->name);
      co_return;
    }
    Payload payload;
    if (item.kind == Item::Kind::BinaryEvent) {
      payload.binary = true;
    } else {
      payload.args = std::move(ev->args);
    }
    co_await it->second(std::move(payload), std::move(client));
  }
};

class Client::Impl {
 public:
  explicit Impl(std::shared_ptr<Core> c) : core(std::move(c)) {}
  ~Impl() { core->shutdown(); }
  std::shared_ptr<Core> core;
};

Client Client::create(asio::any_io_executor executor, Options options) {
  auto core = std::make_shared<Core>(std::move(executor), std::move(options));
  auto impl = std::make_shared<Impl>(core);
  core->owner = impl;
  return Client(std::move(impl));
}

void Client::on(std::string event, EventHandler handler) {
  if (impl_->core->started) {
    spdlog::warn("socketio: handler for {} registered after connect(), ignored", event);
    return;
  }
  impl_->core->handlers[std::move(event)] = std::move(handler);
}

void Client::on_connect(NoticeHandler handler) {
  if (impl_->core->started) return;
  impl_->core->on_connect = std::move(handler);
}

void Client::on_close(NoticeHandler handler) {
  if (impl_->core->started) return;
  impl_->core->on_close = std::move(handler);
}

asio::awaitable<Result<void>> Client::connect() {
  auto core = impl_->core;
  core->started = true;
  auto init = [core](auto handler) { core->start(Done(std::move(handler))); };
  std::string err = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::string)>(
      std::move(init), asio::use_awaitable);
  if (!err.empty()) co_return fail(std::move(err));
  co_return Result<void>{};
}

namespace {

// Hands the frames to the strand; the awaited text is empty once the last is written.
asio::awaitable<std::string> submitted(std::shared_ptr<Core> core, std::vector<std::string> frames) {
  auto init = [core = std::move(core), frames = std::move(frames)](auto handler) mutable {
    core->submit(std::move(frames), Done(std::move(handler)));
  };
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::string)>(std::move(init),
                                                                                asio::use_awaitable);
}

}  // namespace

asio::awaitable<Result<void>> Client::emit(std::string event, json data) {
  auto core = impl_->core;
  if (!core->connected) co_return fail(std::string(kNotConnected));
  std::vector<std::string> frames;
  frames.push_back(encode_event_frame(event, data));
  std::string err = co_await submitted(std::move(core), std::move(frames));
  if (!err.empty()) co_return fail(std::move(err));
  co_return Result<void>{};
}

asio::awaitable<Result<void>> Client::emit_frames(std::vector<std::string> frames) {
  auto core = impl_->core;
  if (!core->connected) co_return fail(std::string(kNotConnected));
  std::string err = co_await submitted(std::move(core), std::move(frames));
  if (!err.empty()) co_return fail(std::move(err));
  co_return Result<void>{};
}

void Client::disconnect() { impl_->core->shutdown(); }

bool Client::connected() const { return impl_->core->connected; }

std::size_t Client::max_payload() const {
  return impl_->core->connected ? impl_->core->max_payload.load() : 0;
}

}  // namespace hx::sio
