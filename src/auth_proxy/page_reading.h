#pragma once
// A page request read from its connection into Beast's parser. The parse runs in the reading
// coroutine itself, never inside a read operation of Beast's: storage the parse cannot get
// then fails the one request, not the thread that serves every connection.
#include <chrono>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>

#include "auth_proxy/page_body.h"
#include "auth_proxy/serve_request.h"

namespace hx::auth_proxy {

using PageParser = boost::beast::http::request_parser<PageBody>;

// Parses the buffer's bytes and reads more until the parser has the request's head, within the
// stream's expiry as it stands. Errors are Beast's: http::error::end_of_stream for a connection
// that ended before a byte, partial_message for one that ended within the head.
boost::asio::awaitable<boost::beast::error_code> read_head(PageStream& stream,
                                                           boost::beast::flat_buffer& buffer,
                                                           PageParser& parser);

// The same until the whole request has arrived, each read within `idle`, through a buffer of
// one read's size.
boost::asio::awaitable<boost::beast::error_code> read_rest(PageStream& stream,
                                                           boost::beast::flat_buffer& buffer,
                                                           PageParser& parser,
                                                           std::chrono::milliseconds idle);

}  // namespace hx::auth_proxy
