#pragma once
// The WebSocket transport's template, included by exactly two translation units: one
// instantiates it over plain TCP, the other over TLS, so Beast's heaviest code compiles in
// parallel halves.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <type_traits>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include "socketio/transport.h"

namespace hx::sio::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

inline constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
inline constexpr std::string_view kUserAgent = "halvanth-socketio";
// A client masks what it sends, through a buffer of this size: Beast's default of 4 KiB makes
// a large result thousands of writes, during which the link's pong waits behind it.
inline constexpr std::size_t kWriteBufferBytes = 256u << 10;

template <bool Tls>
class WsTransport final : public Transport {
  // Asio's own TLS stream: its WebSocket teardown comes from <boost/beast/websocket/ssl.hpp>,
  // where Beast's ssl_stream wrapper brings a second one that clang finds ambiguous.
  using Next = std::conditional_t<Tls, ssl::stream<beast::tcp_stream>, beast::tcp_stream>;

 public:
  template <class... Args>
  explicit WsTransport(std::size_t max_frame, Resolve resolve, Args&&... args)
      : resolve_(std::move(resolve)), ws_(std::forward<Args>(args)...) {
    ws_.read_message_max(max_frame);
    ws_.auto_fragment(false);
    ws_.write_buffer_bytes(kWriteBufferBytes);
  }

  asio::awaitable<std::string> open(const Endpoint& ep, std::chrono::milliseconds timeout) override {
    auto ex = co_await asio::this_coro::executor;
    if (aborted_) co_return std::string(kAborted);
    co_await resolve(ex, ep);
    if (aborted_ || !lookup_->answered) co_return std::string(kAborted);
    const Lookup& lookup = *lookup_;
    if (lookup.ec) co_return fmt::format("cannot resolve {}: {}", ep.host, lookup.ec.message());
    if (lookup.addresses.empty()) co_return fmt::format("cannot resolve {}: no address", ep.host);
    auto& lowest = beast::get_lowest_layer(ws_);
    lowest.expires_after(timeout);
    auto [cec, peer] = co_await lowest.async_connect(lookup.addresses, kAsTuple);
    if (aborted_) co_return std::string(kAborted);
    if (cec) co_return fmt::format("cannot connect to {}:{}: {}", ep.host, ep.port, describe_error(cec));
    // Frames are written whole; Nagle's algorithm would only hold small ones back.
    beast::error_code nec;
    lowest.socket().set_option(tcp::no_delay(true), nec);
    if constexpr (Tls) {
      SSL* ssl_handle = ws_.next_layer().native_handle();
      bool ip = is_ip_literal(ep.host);
      if (!ip) SSL_set_tlsext_host_name(ssl_handle, ep.host.c_str());
      X509_VERIFY_PARAM* param = SSL_get0_param(ssl_handle);
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, ep.host.c_str())
                  : X509_VERIFY_PARAM_set1_host(param, ep.host.c_str(), ep.host.size());
      if (ok != 1) co_return fmt::format("cannot verify the host name {}", ep.host);
      ws_.next_layer().set_verify_mode(ssl::verify_peer);
      auto [hec] = co_await ws_.next_layer().async_handshake(ssl::stream_base::client, kAsTuple);
      if (aborted_) co_return std::string(kAborted);
      if (hec) co_return fmt::format("TLS handshake with {} failed: {}", ep.host, describe_error(hec));
    }
    lowest.expires_never();
    websocket::stream_base::timeout opts{timeout, websocket::stream_base::none(), false};
    ws_.set_option(opts);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.set(beast::http::field::user_agent, kUserAgent); }));
    websocket::response_type res;
    auto [wec] = co_await ws_.async_handshake(res, ep.host_header, ep.target, kAsTuple);
    if (wec) {
      std::string text = fmt::format("WebSocket handshake failed: {}", describe_error(wec));
      if (res.result_int() != 0) text += fmt::format(" (HTTP {})", res.result_int());
      co_return text;
    }
    co_return std::string();
  }

  asio::awaitable<beast::error_code> read(beast::flat_buffer& buf, bool& binary) override {
    auto [ec, n] = co_await ws_.async_read(buf, kAsTuple);
    binary = !ec && ws_.got_binary();
    co_return ec;
  }

  asio::awaitable<beast::error_code> write(const std::string& text) override {
    ws_.text(true);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(text), kAsTuple);
    co_return ec;
  }

  void abort() override {
    aborted_ = true;
    if (lookup_) lookup_->timer.cancel();
    beast::get_lowest_layer(ws_).close();
  }

 private:
  static constexpr std::string_view kAborted = "connection attempt aborted";

  // One resolution being waited for: the answer, posted to the strand, ends the wait, and so
  // does abort().
  struct Lookup {
    explicit Lookup(const asio::any_io_executor& ex) : timer(ex, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
    bool answered = false;
    beast::error_code ec;
    Addresses addresses;
  };

  // Leaves the answer in lookup_, or returns early when abort() came first.
  asio::awaitable<void> resolve(asio::any_io_executor ex, const Endpoint& ep) {
    lookup_ = std::make_shared<Lookup>(ex);
    std::shared_ptr<Lookup> lookup = lookup_;
    resolve_(ep.host, ep.port, [lookup, ex](const beast::error_code& ec, Addresses addresses) {
      asio::post(ex, [lookup, ec, addresses = std::move(addresses)]() mutable {
        lookup->answered = true;
        lookup->ec = ec;
        lookup->addresses = std::move(addresses);
        lookup->timer.cancel();
      });
    });
    if (!lookup->answered && !aborted_) co_await lookup->timer.async_wait(kAsTuple);
  }

  Resolve resolve_;
  std::shared_ptr<Lookup> lookup_;
  bool aborted_ = false;
  websocket::stream<Next> ws_;
};

}  // namespace hx::sio::detail
