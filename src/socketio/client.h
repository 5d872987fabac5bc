#pragma once
// A socket.io v5 client over Engine.IO v4, WebSocket transport only, with TLS and automatic
// reconnection. It knows nothing of what it carries.
//
// Delivery: one ordered queue per client. Socket.io packets, connect notices and close
// notices are handed to their handlers one at a time in arrival order; the next one waits
// until the previous handler's coroutine has finished. Pings are answered by the reader
// meanwhile, so a long handler never lets the link time out. Handlers run on the executor
// given to create(), off the connection's own strand: blocking work inside a handler holds
// one thread of that pool, not the reader (still, long blocking work belongs on a blocking
// pool). Event packets waiting in the queue are bounded by `max_queued_bytes`, counted as
// the memory they hold; overflowing it closes the connection, which then reconnects.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "socketio/resolve.h"

namespace hx::sio {

namespace asio = boost::asio;
using nlohmann::json;

struct Options {
  // http, https, ws or wss. A path of "/" (or none) becomes "/socket.io/"; the query is
  // kept and "EIO=4&transport=websocket" is added.
  std::string url;
  json auth = json::object();  // sent with the namespace CONNECT
  std::string extra_ca_file;   // PEM file trusted in addition to the system's CAs
  std::chrono::milliseconds reconnect_delay{2000};
  std::chrono::milliseconds reconnect_delay_max{30000};
  std::size_t max_queued_bytes = 64u << 20;  // memory of socket.io packets waiting for their handler
  std::size_t max_frame_bytes = 64u << 20;   // largest WebSocket message read
  // Bound on one connection attempt: name resolution, TCP, TLS, WebSocket and the namespace
  // CONNECT.
  std::chrono::milliseconds connect_timeout{20000};
  // Values (array elements and object members, nested ones included) one event may hold;
  // an event with more is skipped before it is decoded whole.
  std::size_t max_event_values = 1u << 20;
  Resolve resolve;  // empty: the system's resolver
};

// What an event brought: `args` is the list of JSON arguments after the event name;
// a binary event (its attachments consumed) arrives with binary = true and empty args.
struct Payload {
  json args = json::array();
  bool binary = false;
};

class Client;
using EventHandler = std::function<asio::awaitable<void>(Payload, Client)>;
using NoticeHandler = std::function<asio::awaitable<void>(Client)>;

// A cheap, copyable handle. It stays valid across reconnections and may be used from any
// thread; the connection lives until disconnect() or until the last handle is gone.
// Handlers receive the handle as an argument: a handler that captured one would keep the
// client alive on its own, so it ends only by disconnect().
class Client {
 public:
  static Client create(asio::any_io_executor executor, Options options);

  // Register before connect(): one handler per event name, a connect notice (every
  // successful namespace connect, the first one included) and a close notice (once per
  // established connection).
  void on(std::string event, EventHandler handler);
  void on_connect(NoticeHandler handler);
  void on_close(NoticeHandler handler);

  // First connection. Completes once the namespace CONNECT is acknowledged, or fails with
  // the error text (CONNECT_ERROR's message, a refused connection, a TLS failure, ...).
  // After a failure nothing reconnects. After success the client reconnects by itself.
  asio::awaitable<Result<void>> connect();

  // Completes when the frame is written; fails at once while the link is down (there is
  // no hidden buffer), and fails alone, keeping the link, for a frame larger than the
  // server's announced maxPayload. Emits go out in the order they were made.
  asio::awaitable<Result<void>> emit(std::string event, json data);
  // Frames encoded beforehand (encode_event_frame's text, or the same text written another
  // way), sent in their order and back to back as one emit: completes when the last one is
  // written and fails as emit() does; when one of them is larger than the server's
  // maxPayload, none is sent.
  asio::awaitable<Result<void>> emit_frames(std::vector<std::string> frames);

  // Ends the client for good: sends the namespace disconnect, closes, cancels every
  // timer. Never blocks; safe from any thread and more than once. connected() is false
  // at once; events not yet handed to a handler are dropped; the close notice of an
  // established connection still comes.
  void disconnect();

  bool connected() const;
  // The largest message the server of the current connection accepts (its announced
  // maxPayload, the whole WebSocket message counted); 0 while down or when it announced none.
  std::size_t max_payload() const;

  class Impl;
  explicit Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace hx::sio
