#pragma once
// The writing side of the once-set proxy endpoint cell (the reading side is in auth_proxy.h).
#include "auth_proxy/auth_proxy.h"

namespace hx::auth_proxy {

// Sets the cell when it is empty, port and secret in one step; a later attempt leaves the
// first endpoint in place and returns false, as does an endpoint without port or secret.
bool publish_proxy_endpoint(ProxyEndpoint endpoint);

}  // namespace hx::auth_proxy
