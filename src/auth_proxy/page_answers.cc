#include "auth_proxy/page_answers.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "auth_proxy/cors.h"
#include "auth_proxy/log.h"

namespace hx::auth_proxy {
namespace {

namespace http = boost::beast::http;

constexpr unsigned kHttp11 = 11;

constexpr std::array<std::string_view, 7> kRoutedMethods = {"GET",    "HEAD",  "POST",   "PUT",
                                                            "DELETE", "PATCH", "OPTIONS"};

PageAnswer answer_of(http::status status) { return PageAnswer(status, kHttp11); }

PageAnswer text_answer(http::status status, std::string text) {
  PageAnswer answer = answer_of(status);
  answer.set(http::field::content_type, kTextPlain);
  answer.body() = std::move(text);
  return answer;
}

// Visible ASCII or tab only; anything else would not be a valid header value.
bool is_visible_ascii(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

// Statuses whose answers have no body (RFC 9110): an informational answer, 204 and 304.
bool has_no_body(unsigned status) { return status / 100 == 1 || status == 204 || status == 304; }

// The upstream's answer as the page's, with its status, its Content-Type when that is visible
// ASCII, and its body; or why HTTP cannot carry it to the page as it came, found here so that
// the page gets a 502 rather than a dropped connection when the answer is written. The body
// rule is checked here too, because this Beast's prepare_payload means to refuse such a body
// but lets an informational answer's through.
hx::Result<PageAnswer> page_answer_of(UpstreamAnswer sent) {
  const auto status = static_cast<unsigned>(sent.status);
  if (has_no_body(status) && !sent.body.empty()) {
    return hx::fail(fmt::format("the answer cannot be passed on: a {} answer has no body", status));
  }
  try {
    PageAnswer answer(http::status::ok, kHttp11);
    answer.result(status);
    // No Content-Type at all when the upstream gave none or an invalid one: the page sees what
    // the upstream meant, not a guess.
    if (sent.content_type && is_visible_ascii(*sent.content_type)) {
      answer.set(http::field::content_type, *sent.content_type);
    }
    answer.body() = std::move(sent.body);
    return answer;
  } catch (const std::exception& e) {
    // Beast refuses a status over 999 and a field over its size limit.
    return hx::fail(fmt::format("the answer cannot be passed on: {}", e.what()));
  }
}

PageAnswer upstream_error(std::string_view text, std::string_view origin) {
  PageAnswer failed = text_answer(http::status::bad_gateway, fmt::format("{}{}", kUpstreamErrorPrefix, text));
  with_cors(failed, origin);
  return failed;
}

}  // namespace

bool is_routed(std::string_view method) {
  return std::ranges::find(kRoutedMethods, method) != kRoutedMethods.end();
}

PageAnswer refusal() { return answer_of(http::status::forbidden); }

PageAnswer unrouted(const std::optional<Admitted>& admitted) {
  PageAnswer answer = answer_of(http::status::bad_request);
  if (admitted) with_cors(answer, admitted->origin);
  return answer;
}

PageAnswer unreadable_head(bool too_large) {
  return answer_of(too_large ? http::status::request_header_fields_too_large : http::status::bad_request);
}

PageAnswer unread_body(http::status status, const Admitted& admitted) {
  PageAnswer answer = answer_of(status);
  with_cors(answer, admitted.origin);
  return answer;
}

PageAnswer body_too_large(const Admitted& admitted) {
  PageAnswer answer = text_answer(http::status::payload_too_large, std::string(kBodyTooLargeBody));
  with_cors(answer, admitted.origin);
  return answer;
}

PageAnswer forward_failed(const Admitted& admitted, std::string_view error) {
  return upstream_error(error, admitted.origin);
}

std::optional<PageAnswer> local_answer(const PageHead& head, const Admitted& admitted) {
  if (head.method_string() == "OPTIONS") {
    PageAnswer answer = answer_of(http::status::no_content);
    with_cors(answer, admitted.origin);
    return answer;
  }
  if (!is_forwarded_target(admitted.target)) {
    return text_answer(http::status::not_found, std::string(kNotFoundBody));
  }
  return std::nullopt;
}

PageAnswer forward(ProxyContext& context, const PageHead& head, const Admitted& admitted,
                   const BodyBlocks& body) {
  std::optional<std::string_view> content_type;
  if (const auto it = head.find(http::field::content_type); it != head.end()) content_type = it->value();
  const std::string url = context.origin + admitted.target;
  const std::string_view method = head.method_string();
  auto sent =
      context.client->send(UpstreamRequest{upstream_method(method), url, context.origin, content_type, body});
  if (!sent) {
    if (sent.error().during_body) {
      const std::string_view target = admitted.target;
      proxy_logger()->warn("auth_proxy: upstream body failed for {} {}: {}", method,
                           target.substr(0, target.find('?')), sent.error().text);
    }
    return upstream_error(sent.error().text, admitted.origin);
  }
  auto answer = page_answer_of(std::move(*sent));
  if (!answer) return upstream_error(answer.error(), admitted.origin);
  with_cors(*answer, admitted.origin);
  return std::move(*answer);
}

}  // namespace hx::auth_proxy
