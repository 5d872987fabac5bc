#pragma once
// One WebSocket, plain or over TLS, behind a small interface: the protocol code is written
// once and the stream templates stay in the transport's own units.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/error.hpp>

#include "socketio/resolve.h"
#include "socketio/url.h"

namespace hx::sio {

class Transport {
 public:
  virtual ~Transport() = default;
  // Name resolution, TCP connect, TLS handshake (SNI, peer and host-name verification) and
  // the WebSocket upgrade, each bounded by `timeout`; the empty text on success, else the
  // reason. abort() ends it at any step, resolution included.
  virtual boost::asio::awaitable<std::string> open(const Endpoint& ep, std::chrono::milliseconds timeout) = 0;
  // One whole message into `text`; `binary` tells a binary message from a text one. A
  // message already received completes at once, without a trip through the scheduler.
  virtual boost::asio::awaitable<boost::beast::error_code> read(std::string& text, bool& binary) = 0;
  // Text messages, written in their order in as few socket writes as their size allows.
  virtual boost::asio::awaitable<boost::beast::error_code> write(
      const std::vector<std::string_view>& texts) = 0;
  // Cuts the socket and stops waiting for the resolver; pending operations complete with an
  // error and open() goes no further.
  virtual void abort() = 0;
};

// `tls` null for ws/http; the context outlives the transport. `executor` should be a strand.
std::unique_ptr<Transport> make_transport(boost::asio::any_io_executor executor,
                                          boost::asio::ssl::context* tls, std::size_t max_frame_bytes,
                                          Resolve resolve);

namespace detail {
// The two instantiations, each in a translation unit of its own.
std::unique_ptr<Transport> make_plain_transport(boost::asio::any_io_executor executor,
                                                std::size_t max_frame_bytes, Resolve resolve);
std::unique_ptr<Transport> make_tls_transport(boost::asio::any_io_executor executor,
                                              boost::asio::ssl::context& tls, std::size_t max_frame_bytes,
                                              Resolve resolve);
}  // namespace detail

// A readable reason for a network error (OpenSSL's reason for TLS failures).
std::string describe_error(const boost::beast::error_code& ec);

}  // namespace hx::sio
