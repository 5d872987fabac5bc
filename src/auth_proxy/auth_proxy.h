#pragma once
// The loopback API proxy: a small HTTP server on 127.0.0.1 that carries the page's "/api/"
// and "/auth/" requests to the service's API origin with a cookie jar of its own, so the
// session lives here and never in the page. Every request must begin with the launch's
// secret path segment, which only our pages are handed: the port alone is open to every
// account and every web page on the machine.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/result.h"

namespace hx::auth_proxy {

// How long the upstream may take for its answer's head, and again for its body.
inline constexpr std::chrono::milliseconds kUpstreamTimeout{30'000};
// How long a page's request head (request line and headers) may take to arrive once its first
// byte has come; a head still incomplete then has its connection closed.
inline constexpr std::chrono::milliseconds kRequestHeadDeadline{10'000};
// How many page connections the proxy holds at once; every account on the machine can open
// them, and they share the process's file descriptors with everything else the app runs.
inline constexpr std::size_t kConnectionBound = 128;

// Starts one of the proxy's two threads (the one that serves the page connections, the one
// that forwards); may throw std::system_error like std::thread's constructor.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

// Everything a proxy needs to run; production takes the defaults, tests shorten the limits
// and may replace the thread start.
struct ProxySettings {
  std::string origin;  // upstream origin, used verbatim (no trimming, no check)
  // The upstream's answer: the whole head, redirects included, and then the body.
  std::chrono::milliseconds head_timeout = kUpstreamTimeout;
  std::chrono::milliseconds body_timeout = kUpstreamTimeout;
  ThreadStarter start_thread = [](std::function<void()> body) { return std::thread(std::move(body)); };
  std::chrono::milliseconds request_head_deadline = kRequestHeadDeadline;
  // At the bound, the connection that has waited longest without an admitted request is closed
  // to make room; when every connection serves an admitted request, accepting waits instead.
  std::size_t connection_bound = kConnectionBound;
};

// A proxy that serves until it is destroyed (tests) or the process ends (production).
class RunningProxy {
 public:
  struct Impl;
  explicit RunningProxy(std::unique_ptr<Impl> impl);
  ~RunningProxy();
  RunningProxy(const RunningProxy&) = delete;
  RunningProxy& operator=(const RunningProxy&) = delete;

  std::uint16_t port() const;
  // The secret first path segment of this proxy's requests (64 hex digits), made at its start.
  const std::string& secret() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Binds 127.0.0.1 on a port the system chooses, builds the upstream client and starts
// serving; the error text says which step failed ("bind failed: …", "client build failed: …",
// "serving thread failed: …").
hx::Result<std::unique_ptr<RunningProxy>> start_proxy(ProxySettings settings);

inline constexpr const char* kOriginVariable = "HALVANTH_API_ORIGIN";

// The upstream origin for production: HALVANTH_API_ORIGIN when set and valid UTF-8 (even
// empty), else the service's public web origin.
std::string upstream_origin_from_env();

// Called once by start-up: starts the production proxy, publishes its endpoint, logs and goes
// on on failure. A second call does nothing.
void start_auth_proxy();

// Where our pages reach the production proxy: "http://127.0.0.1:{port}/{secret}".
struct ProxyEndpoint {
  std::uint16_t port = 0;
  std::string secret;

  bool operator==(const ProxyEndpoint&) const = default;
};

// The production proxy's endpoint, set once and only once the proxy can serve, port and
// secret together; empty when there is none.
std::optional<ProxyEndpoint> proxy_endpoint();

}  // namespace hx::auth_proxy
