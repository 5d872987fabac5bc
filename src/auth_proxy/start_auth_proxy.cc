#include "auth_proxy/auth_proxy.h"

namespace hx::auth_proxy {

// Temporary until the server lands: start-up goes on without a proxy.
hx::Result<std::unique_ptr<RunningProxy>> start_proxy(ProxySettings) {
  return hx::fail("not available in this build");
}

void start_auth_proxy() {}

}  // namespace hx::auth_proxy
