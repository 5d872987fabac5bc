/*
 * Creates the WebSocket transport over plain TCP, the template's instantiation without TLS.
 */
#include "socketio/transport_ws.h"

namespace hx::sio::detail {

std::unique_ptr<Transport> make_plain_transport(asio::any_io_executor executor, std::size_t max_frame_bytes,
                                                Resolve resolve) {
  return std::make_unique<WsTransport<false>>(max_frame_bytes, std::move(resolve), executor);
}

}  // namespace hx::sio::detail
