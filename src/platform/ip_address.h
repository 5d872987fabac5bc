#pragma once
// Telling an IP address from a host name, as the system's address parser reads them.
#include <string_view>

namespace hx::platform {

// Whether `host` is an IPv4 address in dotted-decimal form or an IPv6 address (no brackets,
// no zone), rather than a name to look up.
bool is_ip_address(std::string_view host);

}  // namespace hx::platform
