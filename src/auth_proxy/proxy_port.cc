#include <atomic>

#include "auth_proxy/auth_proxy.h"
#include "auth_proxy/proxy_port_cell.h"

namespace hx::auth_proxy {
namespace {

// 0 means "no port": a bound loopback port is never 0.
std::atomic<std::uint16_t> g_proxy_port{0};

}  // namespace

bool publish_proxy_port(std::uint16_t port) {
  std::uint16_t empty = 0;
  return port != 0 && g_proxy_port.compare_exchange_strong(empty, port, std::memory_order_release,
                                                           std::memory_order_relaxed);
}

std::optional<std::uint16_t> proxy_port() {
  const auto port = g_proxy_port.load(std::memory_order_acquire);
  if (port == 0) return std::nullopt;
  return port;
}

}  // namespace hx::auth_proxy
