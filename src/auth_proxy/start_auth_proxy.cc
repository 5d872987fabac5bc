#include <exception>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>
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

namespace asio = boost::asio;

constexpr const char* kLoopbackHost = "127.0.0.1";
// How long the start waits for the serving thread to run before it gives up.
constexpr std::chrono::seconds kServeStartLimit{10};

// The line for an exception that left the serving thread's run. As it left, Asio posted the
// unwinding of the coroutine it ended; posted after that, the line knows whether it was the
// accept loop's, which marks itself as it is unwound and starts again.
void log_serving_failure(ProxyContext& context, asio::io_context& connections,
                         const std::exception_ptr& failure) {
  try {
    asio::post(connections, [&context, failure] {
      try {
        if (std::exchange(context.accept_loop_unwound, false)) {
          log_accept_loop_failure(failure);
        } else {
          log_connection_failure(failure);
        }
      } catch (...) {
        // Not even the line could be written; serving goes on.
      }
    });
  } catch (...) {
    log_connection_failure(failure);
  }
}

// Runs the page connections until the stop. A handler that throws (an allocation inside a Beast
// operation, say) unwinds its own connection's coroutine alone, or the accept loop, which starts
// again; the thread serves on.
void serve_connections(ProxyContext& context, asio::io_context& connections) {
  for (;;) {
    try {
      connections.run();
      return;
    } catch (...) {
      log_serving_failure(context, connections, std::current_exception());
    }
  }
}

}  // namespace

namespace detail {
// The production proxy, kept (never destroyed) for the life of the process; outside linkage so
// the store is kept and leak checkers see it as reachable.
RunningProxy* g_running = nullptr;
}  // namespace detail

// Declared in the order they are built; the destructor stops and joins the two threads before
// the members go, the forwarding context (which may hold a connection's waiting coroutine)
// before the connections' own context.
struct RunningProxy::Impl {
  ProxyContext context;
  // Every connection, on the serving thread.
  asio::io_context connections{1};
  asio::ip::tcp::acceptor acceptor{connections};
  // The blocking upstream requests, on the forwarding thread: one thread, so one at a time.
  asio::io_context forwarding{1};
  asio::executor_work_guard<asio::io_context::executor_type> forwarding_work =
      asio::make_work_guard(forwarding);
  std::thread serving;
  std::thread forwarder;

  ~Impl() {
    connections.stop();
    if (serving.joinable()) serving.join();
    forwarding_work.reset();
    forwarding.stop();
    if (forwarder.joinable()) forwarder.join();
  }
};

RunningProxy::RunningProxy(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RunningProxy::~RunningProxy() = default;
std::uint16_t RunningProxy::port() const { return impl_->context.port; }
const std::string& RunningProxy::secret() const { return impl_->context.secret; }

hx::Result<std::unique_ptr<RunningProxy>> start_proxy(ProxySettings settings) {
  auto impl = std::make_unique<RunningProxy::Impl>();
  auto& context = impl->context;
  auto client = UpstreamClient::create(settings.head_timeout, settings.body_timeout);
  if (!client) return hx::fail(fmt::format("client build failed: {}", client.error()));
  context.client = std::move(*client);

  auto& acceptor = impl->acceptor;
  boost::system::error_code ec;
  const asio::ip::tcp::endpoint loopback(asio::ip::make_address_v4(kLoopbackHost), 0);
  if (acceptor.open(loopback.protocol(), ec); !ec) acceptor.bind(loopback, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return hx::fail(fmt::format("bind failed: {}", ec.message()));
  const auto port = acceptor.local_endpoint(ec).port();
  if (ec || port == 0) return hx::fail("could not resolve port");
  context.port = port;
  if (auto owners = hx::platform::SocketOwnerLookup::open(acceptor.native_handle())) {
    context.owners = std::move(*owners);
  } else {
    proxy_logger()->warn(
        "auth_proxy: other accounts' connections are served until the secret refuses them: {}",
        owners.error());
  }
  context.origin = std::move(settings.origin);
  context.page_domain = hx::settings::kServiceDomain;
  context.secret = hx::platform::new_secret_token();
  context.request_head_deadline = settings.request_head_deadline;
  context.connection_bound = settings.connection_bound;

  serve_auth_proxy(context, acceptor, impl->forwarding.get_executor());
  // Set by the serving thread's first handler, once the accept loop has started.
  auto serving_started = std::make_shared<std::promise<void>>();
  asio::post(impl->connections, [serving_started] { serving_started->set_value(); });
  try {
    impl->forwarder = settings.start_thread([&forwarding = impl->forwarding] { forwarding.run(); });
    impl->serving = settings.start_thread(
        [&context, &connections = impl->connections] { serve_connections(context, connections); });
  } catch (const std::system_error& e) {
    return hx::fail(fmt::format("serving thread failed: {}", e.code().message()));
  }
  // The port is worth publishing only once connections are served.
  if (serving_started->get_future().wait_for(kServeStartLimit) != std::future_status::ready) {
    return hx::fail("the serving thread did not start");  // Impl's destructor stops and joins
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
