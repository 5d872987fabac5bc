#include "auth_proxy/serve_request.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "auth_proxy/admission.h"
#include "auth_proxy/page_answers.h"
#include "auth_proxy/serve_auth_proxy.h"

namespace hx::auth_proxy {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

using PageParser = http::request_parser<http::string_body>;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// What the read buffer may hold while an admitted body streams through it.
constexpr std::size_t kBodyReadBuffer = 64 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

bool is_too_large(const beast::error_code& ec) {
  return ec == http::error::header_limit || ec == http::error::buffer_overflow;
}

// A head the parser refused, as against a connection that ended, failed or timed out.
bool is_malformed(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// Writes the answer, or its head alone for a HEAD request, each write within the idle limit;
// false when the page went away.
asio::awaitable<bool> write_answer(PageStream& stream, PageAnswer& answer, bool head_only) {
  answer.prepare_payload();
  http::response_serializer<http::string_body> serializer(answer);
  serializer.split(head_only);
  while (!(head_only ? serializer.is_header_done() : serializer.is_done())) {
    stream.expires_after(kIdleLimit);
    const auto [ec, size] = co_await http::async_write_some(stream, serializer, kNoThrow);
    if (ec) co_return false;
  }
  co_return true;
}

// Answers a request the proxy does not serve; its connection then closes, so whatever body
// follows is never read.
asio::awaitable<bool> answer_and_close(PageStream& stream, PageAnswer answer) {
  answer.keep_alive(false);
  co_await write_answer(stream, answer, false);
  co_return false;
}

// Reads an admitted request's body, after the interim answer when the page waits for one;
// false when the body broke off (the parser keeps what came).
asio::awaitable<bool> read_body(PageStream& stream, beast::flat_buffer& buffer, PageParser& parser) {
  if (parser.is_done()) co_return true;
  if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
    stream.expires_after(kIdleLimit);
    const auto [ec, size] = co_await asio::async_write(stream, asio::buffer(kContinue), kNoThrow);
    if (ec) co_return false;
  }
  buffer.max_size(std::max(kBodyReadBuffer, buffer.size()));
  while (!parser.is_done()) {
    stream.expires_after(kIdleLimit);
    const auto [ec, size] = co_await http::async_read_some(stream, buffer, parser, kNoThrow);
    if (ec) co_return false;
  }
  co_return true;
}

}  // namespace

asio::awaitable<bool> serve_request(ProxyContext& context, PageStream& stream, beast::flat_buffer& buffer,
                                    const asio::any_io_executor& forwarding, bool& admitted_request) {
  // The buffer never holds more than one head's worth until the request is admitted.
  buffer.max_size(std::max(kRequestHeadLimit, buffer.size()));
  // The first byte may come as late as an idle connection is kept; from then on the whole head
  // has its deadline.
  if (buffer.size() == 0) {
    stream.expires_after(kIdleLimit);
    const auto [idle_ec, first] =
        co_await stream.async_read_some(buffer.prepare(kRequestHeadLimit), kNoThrow);
    if (idle_ec) co_return false;
    buffer.commit(first);
  }
  PageParser parser;
  parser.header_limit(kRequestHeadLimit);
  // An admitted page's body may be of any size, as its own uploads are; no other body is read.
  parser.body_limit(boost::none);
  stream.expires_after(context.request_head_deadline);
  const auto [ec, size] = co_await http::async_read_header(stream, buffer, parser, kNoThrow);
  if (ec) {
    if (!is_too_large(ec) && !is_malformed(ec)) co_return false;  // closed, or the head missed its deadline
    co_return co_await answer_and_close(stream, unreadable_head(is_too_large(ec)));
  }
  const PageHead& head = parser.get();
  const auto admitted = admit(context, head);
  if (!is_routed(head.method_string())) co_return co_await answer_and_close(stream, unrouted(admitted));
  if (!admitted) co_return co_await answer_and_close(stream, refusal());
  // From here until its answer is written, the connection serves an admitted request.
  admitted_request = true;

  const bool whole = co_await read_body(stream, buffer, parser);
  PageAnswer answer;
  if (auto local = local_answer(head, *admitted)) {
    answer = std::move(*local);
  } else {
    answer = co_await asio::co_spawn(
        forwarding,
        [&]() -> asio::awaitable<PageAnswer> {
          co_return forward(context, head, *admitted, parser.get().body());
        },
        asio::use_awaitable);
  }
  // After a body that broke off, the connection is out of step: what came is answered, then
  // the connection closes.
  const bool keep = whole && parser.keep_alive();
  answer.keep_alive(keep);
  const bool written = co_await write_answer(stream, answer, head.method_string() == "HEAD");
  admitted_request = false;
  if (!written) co_return false;
  co_return keep;
}

}  // namespace hx::auth_proxy
