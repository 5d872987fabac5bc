#include "platform/origins.h"

#include <algorithm>
#include <cctype>

#include "platform/ascii_case.h"

namespace hx::platform {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](unsigned char c) { return std::isdigit(c); });
}

// Dot-separated labels of letters, digits, "-" and "_", none empty: the host names a browser's
// URL parser gives. From a text with a backslash, a space or an escape in its host, a browser
// reads another host than the one compared here; an empty label is no host name at all.
bool is_host_name(std::string_view host) {
  for (std::size_t start = 0;;) {
    // find gives npos for the last label, so min clamps it to the size and one path handles every
    // label: "a.b" yields "a" then "b". An empty host, "a..b" and a trailing "a." each meet an
    // empty label and fail.
    const std::size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view label = host.substr(start, dot - start);
    if (label.empty() ||
        !std::ranges::all_of(label, [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; })) {
      return false;
    }
    if (dot == host.size()) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
  const auto colon = text.find("://");
  // Zero means an empty scheme, as in "://x".
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Url url;
  url.scheme = ascii_lower(text.substr(0, colon));
  if (!std::ranges::all_of(url.scheme,
                           [](char c) { return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.'; })) {
    return std::nullopt;
  }
  std::string_view after = text.substr(colon + 3);
  const auto end = after.find_first_of("/?#");
  std::string_view authority = after.substr(0, end);
  url.rest = end == std::string_view::npos ? "" : std::string(after.substr(end));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    url.has_userinfo = true;
    authority = authority.substr(at + 1);
  }
  // The brackets stay in the host. is_host_name refuses "[", so such a host is never Remote.
  if (authority.starts_with('[')) {  // IPv6 literal
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    url.host = ascii_lower(authority.substr(0, close + 1));
    authority = authority.substr(close + 1);
    if (!authority.empty()) {
      if (authority[0] != ':') return std::nullopt;
      url.port = std::string(authority.substr(1));
    }
  } else if (const auto p = authority.find(':'); p != std::string_view::npos) {
    url.host = ascii_lower(authority.substr(0, p));
    url.port = std::string(authority.substr(p + 1));
  } else {
    url.host = ascii_lower(authority);
  }
  // all_digits is false on empty, so "host:" with nothing after the colon is no URL at all.
  if (url.port && !all_digits(*url.port)) return std::nullopt;
  return url;
}

bool is_service_https_url(std::string_view text, std::string_view domain) {
  const auto url = parse_url(text);
  if (!url || url->scheme != "https" || url->has_userinfo || domain.empty()) return false;
  // The port is compared as text, so only an absent port or exactly "443" passes; "0443" fails.
  if ((url->port && *url->port != "443") || !is_host_name(url->host)) return false;
  const std::string d = ascii_lower(domain);
  const std::string& h = url->host;
  // For domain "example.com" and host "api.example.com" (15 > 12), the suffix matches and h[3] is
  // '.', so it passes. "badexample.com" fails the dot test.
  return h == d || (h.size() > d.size() + 1 && h.ends_with(d) && h[h.size() - d.size() - 1] == '.');
}

PageContext classify_page(std::string_view text, std::string_view domain) {
  if (const auto url = parse_url(text);
      url && url->scheme == kAssetScheme && url->host == "localhost" && !url->port && !url->has_userinfo) {
    return PageContext::Local;
  }
  return is_service_https_url(text, domain) ? PageContext::Remote : PageContext::Foreign;
}

bool is_allowed_page_origin(std::string_view origin, std::string_view domain) {
  if (origin == kAssetOrigin) return true;
  const auto url = parse_url(origin);
  return url && url->rest.empty() && is_service_https_url(origin, domain);
}

}  // namespace hx::platform
