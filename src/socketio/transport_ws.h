#pragma once
// The WebSocket transport's template, included by exactly two translation units: one
// instantiates it over plain TCP, the other over TLS. Beast does the HTTP upgrade; the frames
// after it are ours (ws_frame.h): a message already read is handed out without a trip
// through the scheduler, and whatever is queued goes out in one write.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <random>
#include <type_traits>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>
#include <boost/beast/websocket/error.hpp>
#include <fmt/format.h>

#include "socketio/transport.h"
#include "socketio/ws_frame.h"

namespace hx::sio::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

inline constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
inline constexpr std::string_view kUserAgent = "halvanth-socketio";
// A client masks what it sends, through a buffer of this size: small frames queued together
// leave in one write, and a large one in pieces this big.
inline constexpr std::size_t kWriteBufferBytes = 256u << 10;

template <bool Tls>
class WsTransport final : public Transport {
  using Stream = std::conditional_t<Tls, ssl::stream<beast::tcp_stream>, beast::tcp_stream>;

 public:
  template <class... Args>
  explicit WsTransport(std::size_t max_frame, Resolve resolve, const asio::any_io_executor& ex,
                       Args&&... args)
      : resolve_(std::move(resolve)),
        stream_(ex, std::forward<Args>(args)...),
        write_idle_(ex, asio::steady_timer::time_point::max()),
        reader_(max_frame),
        mask_rng_(std::random_device{}()) {}

  asio::awaitable<std::string> open(const Endpoint& ep, std::chrono::milliseconds timeout) override {
    auto ex = co_await asio::this_coro::executor;
    if (aborted_) co_return std::string(kAborted);
    co_await resolve(ex, ep);
    if (aborted_ || !lookup_->answered) co_return std::string(kAborted);
    const Lookup& lookup = *lookup_;
    if (lookup.ec) co_return fmt::format("cannot resolve {}: {}", ep.host, lookup.ec.message());
    if (lookup.addresses.empty()) co_return fmt::format("cannot resolve {}: no address", ep.host);
    auto& lowest = beast::get_lowest_layer(stream_);
    lowest.expires_after(timeout);
    auto [cec, peer] = co_await lowest.async_connect(lookup.addresses, kAsTuple);
    if (aborted_) co_return std::string(kAborted);
    if (cec) co_return fmt::format("cannot connect to {}:{}: {}", ep.host, ep.port, describe_error(cec));
    // Frames are written whole; Nagle's algorithm would only hold small ones back.
    beast::error_code nec;
    lowest.socket().set_option(tcp::no_delay(true), nec);
    if constexpr (Tls) {
      SSL* ssl_handle = stream_.native_handle();
      bool ip = is_ip_literal(ep.host);
      if (!ip) SSL_set_tlsext_host_name(ssl_handle, ep.host.c_str());
      X509_VERIFY_PARAM* param = SSL_get0_param(ssl_handle);
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, ep.host.c_str())
                  : X509_VERIFY_PARAM_set1_host(param, ep.host.c_str(), ep.host.size());
      if (ok != 1) co_return fmt::format("cannot verify the host name {}", ep.host);
      stream_.set_verify_mode(ssl::verify_peer);
      auto [hec] = co_await stream_.async_handshake(ssl::stream_base::client, kAsTuple);
      if (aborted_) co_return std::string(kAborted);
      if (hec) co_return fmt::format("TLS handshake with {} failed: {}", ep.host, describe_error(hec));
    }
    std::string err = co_await upgrade(ep);
    lowest.expires_never();
    if (aborted_) co_return std::string(kAborted);
    co_return err;
  }

  asio::awaitable<beast::error_code> read(std::string& text, bool& binary) override {
    for (;;) {
      WsEvent ev = reader_.next(text);
      switch (ev.kind) {
        case WsEvent::Kind::Message: binary = ev.binary; co_return beast::error_code();
        case WsEvent::Kind::Error: co_return ev.error;
        case WsEvent::Kind::Ping:
          // Answered with the same payload, behind any write already on its way.
          control_.clear();
          append_ws_frame(control_, WsOpcode::Pong, ev.control, mask_key());
          co_await write_control();
          continue;
        case WsEvent::Kind::Pong: continue;
        case WsEvent::Kind::Close: {
          // The closing handshake: the status code goes back, then the link is over.
          control_.clear();
          append_ws_frame(control_, WsOpcode::Close,
                          ev.control.substr(0, std::min<std::size_t>(2, ev.control.size())), mask_key());
          co_await write_control();
          co_return websocket::error::closed;
        }
        case WsEvent::Kind::NeedMore: break;
      }
      if (aborted_) co_return asio::error::operation_aborted;
      const std::span<char> room = reader_.space(0);
      auto [ec, n] = co_await io().async_read_some(asio::buffer(room.data(), room.size()), kAsTuple);
      reader_.commit(n);
      if (ec && n == 0) co_return ec;
    }
  }

  asio::awaitable<beast::error_code> write(const std::vector<std::string_view>& texts) override {
    co_await wait_for_writer();
    if (aborted_) co_return asio::error::operation_aborted;
    writing_ = true;
    beast::error_code ec;
    out_.clear();
    for (std::string_view text : texts) {
      const std::uint32_t key = mask_key();
      append_ws_header(out_, WsOpcode::Text, text.size(), key);
      // A large message leaves in pieces of the buffer's size, masked as they go.
      for (std::uint64_t done = 0; done < text.size() && !ec;) {
        const std::size_t room = kWriteBufferBytes > out_.size() ? kWriteBufferBytes - out_.size() : 0;
        const std::size_t take = std::min<std::size_t>(room, text.size() - done);
        const std::size_t at = out_.size();
        out_.append(text.data() + done, take);
        mask_ws_payload(out_.data() + at, take, key, done);
        done += take;
        if (out_.size() >= kWriteBufferBytes) ec = co_await flush();
      }
      if (ec) break;
    }
    if (!ec && !out_.empty()) ec = co_await flush();
    if (out_.capacity() > kWriteBufferBytes) out_ = std::string();
    writing_ = false;
    write_idle_.cancel();
    co_return ec;
  }

  void abort() override {
    aborted_ = true;
    if (lookup_) lookup_->timer.cancel();
    write_idle_.cancel();
    beast::get_lowest_layer(stream_).close();
  }

 private:
  static constexpr std::string_view kAborted = "connection attempt aborted";

  // The plain socket itself (its reads skip the time-out machinery, unused after the
  // upgrade), or the TLS stream over it.
  auto& io() {
    if constexpr (Tls) {
      return stream_;
    } else {
      return stream_.socket();
    }
  }

  std::uint32_t mask_key() { return static_cast<std::uint32_t>(mask_rng_()); }

  asio::awaitable<void> wait_for_writer() {
    while (writing_ && !aborted_) {
      write_idle_.expires_at(asio::steady_timer::time_point::max());
      co_await write_idle_.async_wait(kAsTuple);
    }
  }

  asio::awaitable<beast::error_code> flush() {
    auto [ec, n] = co_await asio::async_write(io(), asio::buffer(out_), kAsTuple);
    out_.clear();
    co_return ec;
  }

  // A control frame from the reader: best effort, the read goes on whatever comes of it (a
  // broken link shows there soon enough).
  asio::awaitable<void> write_control() {
    co_await wait_for_writer();
    if (aborted_) co_return;
    writing_ = true;
    (void)co_await asio::async_write(io(), asio::buffer(control_), kAsTuple);
    writing_ = false;
    write_idle_.cancel();
  }

  // The HTTP upgrade; leftover bytes after the response are the first frames.
  asio::awaitable<std::string> upgrade(const Endpoint& ep) {
    websocket::detail::sec_ws_key_type key;
    websocket::detail::make_sec_ws_key(key);
    http::request<http::empty_body> req{http::verb::get, ep.target, 11};
    req.set(http::field::host, ep.host_header);
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::connection, "Upgrade");
    req.set(http::field::sec_websocket_key, std::string_view(key.data(), key.size()));
    req.set(http::field::sec_websocket_version, "13");
    req.set(http::field::user_agent, kUserAgent);
    auto [wec, wn] = co_await http::async_write(stream_, req, kAsTuple);
    if (wec) co_return fmt::format("WebSocket handshake failed: {}", describe_error(wec));
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64u << 10);
    auto [rec, rn] = co_await http::async_read(stream_, buffer, parser, kAsTuple);
    if (rec) co_return fmt::format("WebSocket handshake failed: {}", describe_error(rec));
    const auto& res = parser.get();
    websocket::detail::sec_ws_accept_type accept;
    websocket::detail::make_sec_ws_accept(accept, std::string_view(key.data(), key.size()));
    beast::error_code why;
    if (res.result() != http::status::switching_protocols) {
      why = websocket::error::upgrade_declined;
    } else if (!beast::iequals(res[http::field::upgrade], "websocket")) {
      why = websocket::error::no_upgrade_websocket;
    } else if (res[http::field::sec_websocket_accept] != std::string_view(accept.data(), accept.size())) {
      why = websocket::error::bad_sec_accept;
    }
    if (why)
      co_return fmt::format("WebSocket handshake failed: {} (HTTP {})", describe_error(why),
                            res.result_int());
    auto rest = buffer.cdata();
    std::memcpy(reader_.space(rest.size()).data(), rest.data(), rest.size());
    reader_.commit(rest.size());
    co_return std::string();
  }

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
  Stream stream_;
  // One write at a time: the client's, or the reader's answer to a ping or a close.
  bool writing_ = false;
  asio::steady_timer write_idle_;
  std::string out_;
  std::string control_;
  WsReader reader_;
  std::mt19937 mask_rng_;
};

}  // namespace hx::sio::detail
