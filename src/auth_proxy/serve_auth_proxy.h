#pragma once
// The proxy's request handling: what each page request is answered, and the forwarding.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "auth_proxy/upstream_client.h"

namespace httplib {
class Server;
}

namespace hx::auth_proxy {

inline constexpr std::string_view kTextPlain = "text/plain; charset=UTF-8";
inline constexpr std::string_view kNotFoundBody = "not found";
inline constexpr std::string_view kUpstreamErrorPrefix = "auth_proxy upstream error: ";

// Everything the serving side owns for its whole life.
struct ProxyContext {
  std::string origin;
  std::unique_ptr<UpstreamClient> client;
  std::unique_ptr<httplib::Server> server;  // already bound to 127.0.0.1
  std::uint16_t port = 0;
  std::string page_domain;  // the service domain whose https pages may use the proxy
  std::string secret;       // the first path segment every request must carry
  // Forwarding is strictly one request at a time: the session's cookies change in order.
  std::mutex forwarding;

  // Why serving ended before it began (the server could not start its own threads), or "".
  std::string serve_failure() const {
    const std::lock_guard lock(failure_mutex);
    return failure;
  }
  void set_serve_failure(std::string text) {
    const std::lock_guard lock(failure_mutex);
    failure = std::move(text);
  }

 private:
  mutable std::mutex failure_mutex;
  std::string failure;
};

// Installs the request handling on the bound server; call before serve_auth_proxy.
void install_auth_proxy_routes(ProxyContext& context);

// Serves requests until the server is stopped or its accepting side fails.
void serve_auth_proxy(ProxyContext& context);

}  // namespace hx::auth_proxy
