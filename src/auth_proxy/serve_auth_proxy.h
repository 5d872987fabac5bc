#pragma once
// The proxy's server: every page connection on a coroutine of one IO thread, its requests served
// under one bound and one deadline for the head, admitted on the head alone, and forwarded on
// the one forwarding thread.
#include <chrono>
#include <cstddef>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "auth_proxy/proxy_context.h"

namespace hx::auth_proxy {

// The request line and the headers together: room for a large Authorization header.
inline constexpr std::size_t kRequestHeadLimit = 16 * 1024;
// How long a kept-alive connection waits for its next request, and a body or an answer for
// its next bytes.
inline constexpr std::chrono::seconds kIdleLimit{5};

// A page's connection: a loopback TCP socket, or any other stream socket that carries the same
// bytes.
using PageSocket = boost::asio::generic::stream_protocol::socket;

// Serves one page connection until the page closes it, it idles out, or a request ends it.
// Forwarded requests run on `forwarding`, which must run one at a time.
boost::asio::awaitable<void> serve_page_connection(ProxyContext& context, PageSocket socket,
                                                   boost::asio::any_io_executor forwarding);

// Starts accepting page connections on the acceptor's executor, until the stop (the acceptor's
// pending accept aborted, or the acceptor closed), and serves each of this account's on a
// coroutine of its own, at most `context.connection_bound` at once; another account's
// connections are closed unread. Any other accept error is logged once for its kind and retried
// after a short pause.
void serve_auth_proxy(ProxyContext& context, boost::asio::ip::tcp::acceptor& acceptor,
                      boost::asio::any_io_executor forwarding);

}  // namespace hx::auth_proxy
