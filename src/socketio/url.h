#pragma once
// Where a socket.io address leads: the TCP peer, TLS or not, and the WebSocket target.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace hx::sio {

struct Endpoint {
  bool tls = false;
  std::string host;  // name or address, IPv6 without brackets
  std::uint16_t port = 0;
  std::string host_header;  // Host header: host (bracketed for IPv6) and a non-default port
  std::string target;       // path and query of the WebSocket request
};

// http, https, ws or wss. A path of "/" (or none) becomes "/socket.io/"; the query is kept
// and "EIO=4&transport=websocket" is added; a fragment or user info is dropped.
Result<Endpoint> parse_endpoint(std::string_view url);

// True for an IPv4 or IPv6 literal (no SNI, and the certificate must name the address).
bool is_ip_literal(const std::string& host);

}  // namespace hx::sio
