#pragma once
// One request of a page connection: its head read under one bound and one deadline, admitted
// on the head alone, its body read, and its answer given locally or by the upstream.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "auth_proxy/proxy_context.h"

namespace hx::auth_proxy {

using PageStream = boost::beast::basic_stream<boost::asio::generic::stream_protocol>;

// Serves the connection's next request; false when the connection is to close. Forwarded
// requests run on `forwarding`. `admitted_request` is true from the request's admission until
// its answer is written.
boost::asio::awaitable<bool> serve_request(ProxyContext& context, PageStream& stream,
                                           boost::beast::flat_buffer& buffer,
                                           const boost::asio::any_io_executor& forwarding,
                                           bool& admitted_request);

}  // namespace hx::auth_proxy
