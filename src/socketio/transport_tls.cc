/*
 * Creates the WebSocket transport over TLS, passing the caller's context on to the stream's
 * constructor.
 */
#include "socketio/transport_ws.h"

namespace hx::sio::detail {

std::unique_ptr<Transport> make_tls_transport(asio::any_io_executor executor, ssl::context& tls,
                                              std::size_t max_frame_bytes, Resolve resolve) {
  return std::make_unique<WsTransport<true>>(max_frame_bytes, std::move(resolve), executor, tls);
}

}  // namespace hx::sio::detail
