#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include <httplib.h>
#include <spdlog/spdlog.h>

#include "auth_proxy/auth_proxy.h"
#include "auth_proxy/log.h"
#include "auth_proxy/proxy_port_cell.h"
#include "auth_proxy/serve_auth_proxy.h"
#include "halvanth/build_settings.h"
#include "platform/environment.h"
#include "platform/secret_token.h"

namespace hx::auth_proxy {
namespace {

constexpr const char* kLoopbackHost = "127.0.0.1";
// How long the start waits for the serving thread to accept before it gives up.
constexpr std::chrono::seconds kServeStartLimit{10};
constexpr std::chrono::milliseconds kServeStartPoll{1};
constexpr std::size_t kRequestsPerConnection = 100'000;

}  // namespace

namespace detail {
// The production proxy, kept (never destroyed) for the life of the process; outside linkage so
// the store is kept and leak checkers see it as reachable.
RunningProxy* g_running = nullptr;
}  // namespace detail

struct RunningProxy::Impl {
  ProxyContext context;
  std::thread serving;

  ~Impl() {
    if (context.server) context.server->stop();
    if (serving.joinable()) serving.join();
  }
};

RunningProxy::RunningProxy(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RunningProxy::~RunningProxy() = default;
std::uint16_t RunningProxy::port() const { return impl_->context.port; }
const std::string& RunningProxy::secret() const { return impl_->context.secret; }

hx::Result<std::unique_ptr<RunningProxy>> start_proxy(ProxySettings settings) {
  auto impl = std::make_unique<RunningProxy::Impl>();
  auto& context = impl->context;
  // The client comes first: a server that is bound but never listens keeps its socket.
  auto client = UpstreamClient::create(settings.head_timeout, settings.body_timeout);
  if (!client) return hx::fail(fmt::format("client build failed: {}", client.error()));
  context.client = std::move(*client);

  context.server = std::make_unique<httplib::Server>();
  // Small answers go out at once instead of waiting on the page's delayed acknowledgement.
  context.server->set_tcp_nodelay(true);
  // A page keeps its connection for as many requests as it likes until it idles out; the
  // server's default of five requests per connection made every fifth request reconnect.
  context.server->set_keep_alive_max_count(kRequestsPerConnection);
  errno = 0;
  const int port = context.server->bind_to_any_port(kLoopbackHost);
  if (port < 0) {
    return hx::fail(
        fmt::format("bind failed: {}", errno != 0 ? std::strerror(errno) : "no address accepted a socket"));
  }
  if (port == 0 || port > 0xFFFF) return hx::fail("could not resolve port");
  context.port = static_cast<std::uint16_t>(port);
  context.origin = std::move(settings.origin);
  context.page_domain = hx::settings::kServiceDomain;
  context.secret = hx::platform::new_secret_token();

  install_auth_proxy_routes(context);
  try {
    impl->serving = settings.start_thread([&context] { serve_auth_proxy(context); });
  } catch (const std::system_error& e) {
    return hx::fail(fmt::format("serving thread failed: {}", e.code().message()));
  }
  // The port is worth publishing only once the accept loop runs.
  const auto limit = std::chrono::steady_clock::now() + kServeStartLimit;
  while (!context.server->is_running()) {
    if (auto failure = context.serve_failure(); !failure.empty()) {
      return hx::fail(fmt::format("serving thread failed: {}", failure));
    }
    if (std::chrono::steady_clock::now() >= limit) {
      return hx::fail("the serving thread did not start");  // Impl's destructor stops and joins
    }
    std::this_thread::sleep_for(kServeStartPoll);
  }
  return std::make_unique<RunningProxy>(std::move(impl));
}

std::string upstream_origin_from_env() {
  return hx::platform::utf8_env(kOriginVariable).value_or(hx::settings::kWebOrigin);
}

void start_auth_proxy() {
  if (proxy_endpoint()) return;
  const std::string origin = upstream_origin_from_env();
  auto proxy = start_proxy(ProxySettings{origin});
  if (!proxy) {
    proxy_logger()->warn("auth_proxy: {}", proxy.error());
    return;
  }
  const std::uint16_t port = (*proxy)->port();
  ProxyEndpoint endpoint{port, (*proxy)->secret()};
  // The proxy serves for the rest of the process and is never torn down, so a slow upstream
  // answer cannot hold up the exit.
  detail::g_running = proxy->release();
  if (!publish_proxy_endpoint(std::move(endpoint))) return;
  proxy_logger()->info("auth_proxy: {}:{} \u2192 {}", kLoopbackHost, port, origin);
}

}  // namespace hx::auth_proxy
