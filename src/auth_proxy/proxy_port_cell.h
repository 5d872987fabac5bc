#pragma once
// The writing side of the once-set proxy port cell (the reading side is in auth_proxy.h).
#include <cstdint>

namespace hx::auth_proxy {

// Sets the cell when it is empty; a later attempt leaves the first port in place and
// returns false.
bool publish_proxy_port(std::uint16_t port);

}  // namespace hx::auth_proxy
