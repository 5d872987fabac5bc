#include "socketio/transport.h"

#include <openssl/err.h>

#include <boost/asio/error.hpp>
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
  if (ec.category() == asio::error::get_ssl_category()) {
    // OpenSSL's reason, e.g. "certificate verify failed".
    if (const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()))) text = reason;
  }
  return text;
}

std::unique_ptr<Transport> make_transport(asio::any_io_executor executor, ssl::context* tls,
                                          std::size_t max_frame_bytes) {
  if (tls) return detail::make_tls_transport(executor, *tls, max_frame_bytes);
  return detail::make_plain_transport(executor, max_frame_bytes);
}

}  // namespace hx::sio
