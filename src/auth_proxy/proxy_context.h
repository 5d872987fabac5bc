#pragma once
// Everything the serving side owns for its whole life.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "auth_proxy/auth_proxy.h"
#include "auth_proxy/upstream_client.h"

namespace hx::auth_proxy {

struct ProxyContext {
  std::string origin;
  // Used on the forwarding thread only, one request at a time: the session's cookies change in
  // order.
  std::unique_ptr<UpstreamClient> client;
  std::uint16_t port = 0;   // of the bound loopback socket
  std::string page_domain;  // the service domain whose https pages may use the proxy
  std::string secret;       // the first path segment every request must carry
  std::chrono::milliseconds request_head_deadline = kRequestHeadDeadline;
};

}  // namespace hx::auth_proxy
