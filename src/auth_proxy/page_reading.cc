/*
 * Feeds a page request to Beast's parser from a buffer the coroutine fills itself. parse_or_read
 * parses what is buffered, or else reads once. read_head and read_rest loop on it until the head,
 * or the whole request, is parsed, and return the first error.
 */
#include "auth_proxy/page_reading.h"

#include <algorithm>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>

namespace hx::auth_proxy {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Errors come back as values, not as exceptions.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// The most one read asks of the socket, and what the buffer may hold while a body streams
// through it.
constexpr std::size_t kReadPiece = 64 * 1024;

// Hands the parser what the buffer holds; when it needs more, reads once from the stream.
asio::awaitable<beast::error_code> parse_or_read(PageStream& stream, beast::flat_buffer& buffer,
                                                 PageParser& parser) {
  if (buffer.size() > 0) {
    beast::error_code ec;
    buffer.consume(parser.put(buffer.data(), ec));
    // The parser has taken what it could. Only need_more calls for a read; anything else, success
    // included, goes back to the caller's loop.
    if (ec != http::error::need_more) co_return ec;
  }
  const std::size_t room = beast::read_size(buffer, kReadPiece);
  // A buffer already at its max_size cannot take more bytes.
  if (room == 0) co_return http::error::buffer_overflow;
  const auto [ec, size] = co_await stream.async_read_some(buffer.prepare(room), kNoThrow);
  buffer.commit(size);
  if (ec != asio::error::eof) co_return ec;
  // A connection closed before any byte gives end_of_stream; otherwise put_eof decides whether the
  // message was complete.
  if (!parser.got_some()) co_return http::error::end_of_stream;
  beast::error_code eof;
  parser.put_eof(eof);
  co_return eof;
}

}  // namespace

asio::awaitable<beast::error_code> read_head(PageStream& stream, beast::flat_buffer& buffer,
                                             PageParser& parser) {
  while (!parser.is_header_done()) {
    if (const auto ec = co_await parse_or_read(stream, buffer, parser)) co_return ec;
  }
  co_return beast::error_code{};
}

asio::awaitable<beast::error_code> read_rest(PageStream& stream, beast::flat_buffer& buffer,
                                             PageParser& parser, std::chrono::milliseconds idle) {
  // The limit is never set below the bytes already held, so what was buffered with the head still
  // fits.
  buffer.max_size(std::max(kReadPiece, buffer.size()));
  while (!parser.is_done()) {
    // The expiry is reset before each read, so `idle` bounds the wait for one read, not for the
    // whole body.
    stream.expires_after(idle);
    if (const auto ec = co_await parse_or_read(stream, buffer, parser)) co_return ec;
  }
  co_return beast::error_code{};
}

}  // namespace hx::auth_proxy
