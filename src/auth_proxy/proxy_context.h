#pragma once
// Everything the serving side owns for its whole life.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "auth_proxy/auth_proxy.h"
#include "auth_proxy/upstream_client.h"
#include "platform/socket_owner.h"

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
  std::size_t connection_bound = kConnectionBound;
  // Which account each page connection comes from; empty when the kernel cannot tell, and then
  // the secret alone guards the proxy. Used on the serving thread only.
  std::optional<hx::platform::SocketOwnerLookup> owners;
  // Set as an exception unwinds the accept loop, which starts again: the serving thread's line
  // about that exception then names the accept loop. Used on the serving thread only.
  bool accept_loop_unwound = false;
};

}  // namespace hx::auth_proxy
