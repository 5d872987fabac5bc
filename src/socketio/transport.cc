/*
 * Turns network error codes into readable reasons, builds the transport for an endpoint and
 * supplies the default name resolver. make_transport fills in system_resolve when no resolver is
 * given. It then picks the TLS or plain instantiation by whether a TLS context was passed.
 */
#include "socketio/transport.h"

#include <openssl/err.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/websocket/error.hpp>

namespace hx::sio {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;

std::string describe_error(const beast::error_code& ec) {
  if (ec == websocket::error::closed) return "the server closed the connection";
  if (ec == asio::error::eof) return "the connection ended";
  std::string text = ec.message();
  // For TLS errors the value is an OpenSSL error code; when OpenSSL has no reason string for it,
  // ec.message() stays.
  if (ec.category() == asio::error::get_ssl_category()) {
    // OpenSSL's reason, e.g. "certificate verify failed".
    if (const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()))) text = reason;
  }
  return text;
}

std::unique_ptr<Transport> make_transport(asio::any_io_executor executor, ssl::context* tls,
                                          std::size_t max_frame_bytes, Resolve resolve) {
  if (!resolve) resolve = system_resolve(executor);
  if (tls) return detail::make_tls_transport(executor, *tls, max_frame_bytes, std::move(resolve));
  return detail::make_plain_transport(executor, max_frame_bytes, std::move(resolve));
}

Resolve system_resolve(asio::any_io_executor executor) {
  return [executor](const std::string& host, std::uint16_t port, ResolveDone done) {
    // The resolver lives until its answer; a blocked system resolver cannot be interrupted,
    // only no longer waited for.
    auto resolver = std::make_shared<asio::ip::tcp::resolver>(executor);
    // The handler holds the shared resolver, keeping it alive until the answer; on error the
    // results are empty, so done gets an empty address list.
    resolver->async_resolve(
        host, std::to_string(port),
        [resolver, done = std::move(done)](const boost::system::error_code& ec,
                                           const asio::ip::tcp::resolver::results_type& results) {
          Addresses addresses;
          for (const auto& entry : results) addresses.push_back(entry.endpoint());
          done(ec, std::move(addresses));
        });
  };
}

}  // namespace hx::sio
