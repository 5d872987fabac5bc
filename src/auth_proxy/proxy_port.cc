#include <atomic>
#include <memory>

#include "auth_proxy/auth_proxy.h"
#include "auth_proxy/proxy_port_cell.h"

namespace hx::auth_proxy {
namespace {

// Null until published. The endpoint it points to is never changed or freed, so a reader
// sees either nothing or the port with its secret, never one without the other.
std::atomic<const ProxyEndpoint*> g_proxy_endpoint{nullptr};

}  // namespace

bool publish_proxy_endpoint(ProxyEndpoint endpoint) {
  if (endpoint.port == 0 || endpoint.secret.empty()) return false;
  auto fresh = std::make_unique<const ProxyEndpoint>(std::move(endpoint));
  const ProxyEndpoint* empty = nullptr;
  if (!g_proxy_endpoint.compare_exchange_strong(empty, fresh.get(), std::memory_order_release,
                                                std::memory_order_relaxed)) {
    return false;
  }
  fresh.release();  // kept for the life of the process
  return true;
}

std::optional<ProxyEndpoint> proxy_endpoint() {
  const ProxyEndpoint* endpoint = g_proxy_endpoint.load(std::memory_order_acquire);
  if (!endpoint) return std::nullopt;
  return *endpoint;
}

}  // namespace hx::auth_proxy
