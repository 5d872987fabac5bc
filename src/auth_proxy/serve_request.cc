#include "auth_proxy/serve_request.h"

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/write.hpp>
#include <spdlog/spdlog.h>

#include "auth_proxy/admission.h"
#include "auth_proxy/body_framing.h"
#include "auth_proxy/forward_in_turn.h"
#include "auth_proxy/log.h"
#include "auth_proxy/page_answers.h"
#include "auth_proxy/page_body.h"
#include "auth_proxy/page_reading.h"
#include "auth_proxy/serve_auth_proxy.h"

namespace hx::auth_proxy {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

bool is_too_large(const beast::error_code& ec) {
  return ec == http::error::header_limit || ec == http::error::buffer_overflow;
}

// What the parser refused, as against a connection that ended, failed or timed out.
bool is_malformed(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// Marks the connection as serving an admitted request for as long as this lives.
class AdmittedUntilAnswered {
 public:
  explicit AdmittedUntilAnswered(bool& flag) : flag_(flag) { flag_ = true; }
  ~AdmittedUntilAnswered() { flag_ = false; }
  AdmittedUntilAnswered(const AdmittedUntilAnswered&) = delete;
  AdmittedUntilAnswered& operator=(const AdmittedUntilAnswered&) = delete;

 private:
  bool& flag_;
};

// RFC 9110 section 8.6: no Content-Length on a 1xx or 204 answer, which has no body either;
// every other answer carries its body's exact length.
void frame(PageAnswer& answer) {
  const auto status = answer.result();
  if (http::to_status_class(status) == http::status_class::informational ||
      status == http::status::no_content) {
    answer.body().clear();
    answer.erase(http::field::content_length);
  } else {
    answer.content_length(answer.body().size());
  }
}

// Writes the answer, or its head alone for a HEAD request, each write within the idle limit;
// false when the page went away.
asio::awaitable<bool> write_answer(PageStream& stream, PageAnswer& answer, bool head_only) {
  frame(answer);
  http::response_serializer<http::string_body> serializer(answer);
  serializer.split(head_only);
  while (!(head_only ? serializer.is_header_done() : serializer.is_done())) {
    stream.expires_after(kIdleLimit);
    const auto [ec, size] = co_await http::async_write_some(stream, serializer, kNoThrow);
    if (ec) co_return false;
  }
  co_return true;
}

// Answers a request whose connection then closes, so that whatever follows it is never read.
asio::awaitable<bool> answer_and_close(PageStream& stream, PageAnswer answer) {
  answer.keep_alive(false);
  co_await write_answer(stream, answer, false);
  co_return false;
}

enum class BodyRead { whole, cut, malformed, too_large };

// Reads an admitted request's body, after the interim answer when the page waits for one.
asio::awaitable<BodyRead> read_body(PageStream& stream, beast::flat_buffer& buffer, PageParser& parser,
                                    const PageHead& head) {
  if (parser.is_done()) co_return BodyRead::whole;
  if (beast::iequals(head[http::field::expect], "100-continue")) {
    stream.expires_after(kIdleLimit);
    const auto [ec, size] = co_await asio::async_write(stream, asio::buffer(kContinue), kNoThrow);
    if (ec) co_return BodyRead::cut;
  }
  const auto ec = co_await read_rest(stream, buffer, parser, kIdleLimit);
  if (!ec) co_return BodyRead::whole;
  if (ec == http::error::body_limit) co_return BodyRead::too_large;
  co_return is_malformed(ec) ? BodyRead::malformed : BodyRead::cut;
}

std::string text_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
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
  // An admitted page's body may be of any size the process can hold, as its own uploads are; no
  // other body is read.
  parser.body_limit(boost::none);
  stream.expires_after(context.request_head_deadline);
  if (const auto ec = co_await read_head(stream, buffer, parser)) {
    if (!is_too_large(ec) && !is_malformed(ec)) co_return false;  // closed, or the head missed its deadline
    co_return co_await answer_and_close(stream, unreadable_head(is_too_large(ec)));
  }
  // Copies: a chunked body's trailers join the parser's fields, and only the head's own count
  // (its Content-Type goes upstream, its Connection decides keep-alive).
  const PageHead head = parser.get();
  const bool keep = parser.keep_alive();
  const auto admitted = admit(context, head);
  if (!is_routed(head.method_string())) co_return co_await answer_and_close(stream, unrouted(admitted));
  if (!admitted) co_return co_await answer_and_close(stream, refusal());
  const AdmittedUntilAnswered serving(admitted_request);

  if (const auto refused = framing_refusal(head)) {
    co_return co_await answer_and_close(stream, unread_body(*refused, *admitted));
  }
  // A declared length no storage could hold is refused on the head alone, before an interim
  // answer would ask the page for a body that can never be taken.
  if (const auto length = parser.content_length(); length && !can_hold(*length)) {
    co_return co_await answer_and_close(stream, body_too_large(*admitted));
  }
  // A body that did not arrive whole is never forwarded: the upstream would take it for the
  // whole request. The connection is out of step after it, so it closes.
  switch (co_await read_body(stream, buffer, parser, head)) {
    case BodyRead::whole: break;
    case BodyRead::cut: co_return false;
    case BodyRead::malformed:
      co_return co_await answer_and_close(stream, unread_body(http::status::bad_request, *admitted));
    case BodyRead::too_large: co_return co_await answer_and_close(stream, body_too_large(*admitted));
  }
  PageAnswer answer;
  if (auto local = local_answer(head, *admitted)) {
    answer = std::move(*local);
  } else {
    auto [error, forwarded] = co_await forward_in_turn(
        forwarding, [&] { return forward(context, head, *admitted, parser.get().body()); });
    if (error) {
      const std::string text = text_of(error);
      proxy_logger()->warn("auth_proxy: forwarding failed: {}", text);
      forwarded = forward_failed(*admitted, text);
    }
    answer = std::move(forwarded);
  }
  answer.keep_alive(keep);
  if (!co_await write_answer(stream, answer, head.method_string() == "HEAD")) co_return false;
  co_return keep;
}

}  // namespace hx::auth_proxy
