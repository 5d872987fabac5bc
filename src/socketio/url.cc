/*
 * Splits a socket.io address into an Endpoint: TLS from the scheme, host and port from the
 * authority, the Host header value, and the request target with the transport query added.
 * parse_endpoint makes one pass over a string_view, each step narrowing what remains. Any failure
 * returns at once with a message naming the bad part.
 */
#include "socketio/url.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/ascii_case.h"
#include "platform/ip_address.h"

namespace hx::sio {

namespace {

constexpr std::uint16_t kHttpPort = 80;
constexpr std::uint16_t kHttpsPort = 443;
constexpr std::string_view kDefaultPath = "/socket.io/";
constexpr std::string_view kTransportQuery = "EIO=4&transport=websocket";

}  // namespace

bool is_ip_literal(const std::string& host) { return hx::platform::is_ip_address(host); }

Result<Endpoint> parse_endpoint(std::string_view url) {
  Endpoint ep;
  auto sep = url.find("://");
  if (sep == std::string_view::npos)
    return fail("invalid address: no scheme in \"" + std::string(url) + "\"");
  // Case is folded, so "WSS" and "wss" both select TLS.
  std::string scheme = hx::ascii_lower(url.substr(0, sep));
  if (scheme == "http" || scheme == "ws") {
    ep.tls = false;
  } else if (scheme == "https" || scheme == "wss") {
    ep.tls = true;
  } else {
    return fail("invalid address: unsupported scheme \"" + scheme + "\"");
  }
  std::string_view rest = url.substr(sep + 3);
  // The fragment is cut before the authority is found, so "h#x/y" has authority "h".
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  auto auth_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, auth_end);
  std::string_view path_query =
      auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);
  // rfind takes the last '@', so user info that itself contains '@' is dropped whole.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);

  std::string_view host;
  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("invalid address: unclosed IPv6 bracket");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("invalid address: junk after IPv6 host");
      port_text = after.substr(1);
    }
  } else {
    // Without brackets the host ends at the first colon, and "h:" leaves port_text empty, which
    // keeps the default port.
    auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (host.empty()) return fail("invalid address: no host in \"" + std::string(url) + "\"");
  ep.host = std::string(host);
  ep.port = ep.tls ? kHttpsPort : kHttpPort;
  bool default_port = true;
  if (!port_text.empty()) {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc() || p != port_text.data() + port_text.size() || value == 0 || value > 65535) {
      return fail("invalid address: bad port \"" + std::string(port_text) + "\"");
    }
    default_port = value == ep.port;
    ep.port = static_cast<std::uint16_t>(value);
  }
  // Only a bracketed host can hold a colon at this point, so a colon marks IPv6.
  bool v6 = ep.host.find(':') != std::string::npos;
  ep.host_header = v6 ? "[" + ep.host + "]" : ep.host;
  if (!default_port) ep.host_header += ":" + std::to_string(ep.port);

  auto q = path_query.find('?');
  std::string_view path = path_query.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view{} : path_query.substr(q + 1);
  ep.target = (path.empty() || path == "/") ? std::string(kDefaultPath) : std::string(path);
  ep.target += '?';
  if (!query.empty()) {
    ep.target += query;
    ep.target += '&';
  }
  ep.target += kTransportQuery;
  return ep;
}

}  // namespace hx::sio
