#include "auth_proxy/serve_auth_proxy.h"

#include <exception>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "auth_proxy/serve_request.h"

namespace hx::auth_proxy {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// How long accepting pauses while the process has no file descriptor left.
constexpr std::chrono::milliseconds kAcceptRetryPause{1};

}  // namespace

asio::awaitable<void> serve_page_connection(ProxyContext& context, PageSocket socket,
                                            asio::any_io_executor forwarding) {
  PageStream stream(std::move(socket));
  beast::flat_buffer buffer;
  bool admitted_request = false;
  while (co_await serve_request(context, stream, buffer, forwarding, admitted_request)) {
  }
  // The answer goes out before the end of the stream; a body still on its way resets the
  // connection when it closes.
  beast::error_code ignored;
  stream.socket().shutdown(asio::socket_base::shutdown_send, ignored);
  stream.socket().close(ignored);
}

asio::awaitable<void> serve_auth_proxy(ProxyContext& context, asio::ip::tcp::acceptor& acceptor,
                                       asio::any_io_executor forwarding) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kNoThrow);
    if (ec == boost::system::errc::too_many_files_open ||
        ec == boost::system::errc::too_many_files_open_in_system) {
      // The connection waits in the backlog until a descriptor is free again.
      asio::steady_timer pause(acceptor.get_executor(), kAcceptRetryPause);
      co_await pause.async_wait(kNoThrow);
      continue;
    }
    if (ec) co_return;  // closed by the stop, or the accepting side failed
    beast::error_code ignored;
    // Small answers go out at once instead of waiting on the page's delayed acknowledgement.
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    // A connection that fails (out of memory) ends alone; the others go on.
    asio::co_spawn(acceptor.get_executor(),
                   serve_page_connection(context, PageSocket(std::move(socket)), forwarding),
                   [](const std::exception_ptr&) {});
  }
}

}  // namespace hx::auth_proxy
