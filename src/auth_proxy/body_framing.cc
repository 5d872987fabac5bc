/*
 * Decides whether a request's Transfer-Encoding lets the server read its body. Every coding from
 * every Transfer-Encoding line is gathered in order, and the list must hold exactly one "chunked",
 * compared without case, as its last and only coding.
 */
#include "auth_proxy/body_framing.h"

#include <string_view>
#include <vector>

#include "platform/ascii_case.h"

namespace hx::auth_proxy {
namespace {

namespace http = boost::beast::http;

std::string_view trim_ows(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // Only the outer spaces and tabs go: "  gzip " becomes "gzip", and an all-blank element becomes
  // empty so codings_of skips it.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Every coding of every Transfer-Encoding line, in order; empty list elements do not count.
std::vector<std::string_view> codings_of(const PageHead& head) {
  std::vector<std::string_view> codings;
  const auto [first, last] = head.equal_range(http::field::transfer_encoding);
  for (auto line = first; line != last; ++line) {
    std::string_view rest = line->value();
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      if (const auto coding = trim_ows(rest.substr(0, comma)); !coding.empty()) codings.push_back(coding);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return codings;
}

bool is_chunked(std::string_view coding) { return hx::ascii_iequals(coding, "chunked"); }

}  // namespace

std::optional<http::status> framing_refusal(const PageHead& head) {
  if (head.find(http::field::transfer_encoding) == head.end()) return std::nullopt;
  const auto codings = codings_of(head);
  std::size_t chunked = 0;
  for (const auto coding : codings) chunked += is_chunked(coding) ? 1 : 0;
  // An empty list has no "chunked", so the check stops before back() is reached. "chunked, gzip"
  // and "chunked, chunked" both get 400 here.
  if (chunked != 1 || !is_chunked(codings.back())) return http::status::bad_request;
  // "gzip, chunked" reaches this line and gets 501.
  if (codings.size() > 1) return http::status::not_implemented;
  return std::nullopt;
}

}  // namespace hx::auth_proxy
