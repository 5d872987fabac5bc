// 2,000 GET requests through the proxy and 2,000 straight to the same local upstream,
// interleaved, each on its own keep-alive connection; prints p50 and p99 of both and of the
// overhead.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "auth_proxy/auth_proxy.h"
#include "auth_proxy/upstream.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRequests = 2000;
constexpr int kWarmUp = 100;
constexpr double kGoalP50OverheadMs = 1.0;

double percentile(std::vector<double> values, double p) {
  std::ranges::sort(values);
  const auto index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

// Milliseconds one GET takes, or a negative value when it failed.
double timed_get(httplib::Client& client, const char* path) {
  const auto start = Clock::now();
  const auto res = client.Get(path);
  const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return res && res->status == 200 ? ms : -1.0;
}

}  // namespace

int main() {
  hx::auth_proxy::testing::Upstream upstream;
  auto proxy = hx::auth_proxy::start_proxy(hx::auth_proxy::ProxySettings{upstream.origin()});
  if (!proxy) {
    std::fprintf(stderr, "proxy did not start: %s\n", proxy.error().c_str());
    return 1;
  }
  httplib::Client direct("127.0.0.1", upstream.port());
  httplib::Client proxied("127.0.0.1", (*proxy)->port());
  direct.set_keep_alive(true);
  proxied.set_keep_alive(true);
  direct.set_tcp_nodelay(true);
  proxied.set_tcp_nodelay(true);

  std::vector<double> straight;
  std::vector<double> through;
  for (int i = 0; i < kWarmUp + kRequests; ++i) {
    const double a = timed_get(direct, "/api/bench");
    const double b = timed_get(proxied, "/api/bench");
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "request %d failed\n", i);
      return 1;
    }
    if (i >= kWarmUp) {
      straight.push_back(a);
      through.push_back(b);
    }
  }
  std::vector<double> overhead(through.size());
  for (size_t i = 0; i < through.size(); ++i) overhead[i] = through[i] - straight[i];

  fmt::print("auth_proxy: {} GET requests, local upstream, keep-alive clients\n", kRequests);
  fmt::print("  direct   p50 {:.3f} ms   p99 {:.3f} ms\n", percentile(straight, 0.5),
             percentile(straight, 0.99));
  fmt::print("  proxied  p50 {:.3f} ms   p99 {:.3f} ms\n", percentile(through, 0.5),
             percentile(through, 0.99));
  const double p50 = percentile(overhead, 0.5);
  fmt::print("  overhead p50 {:.3f} ms   p99 {:.3f} ms   (goal p50 <= {:.1f} ms: {})\n", p50,
             percentile(overhead, 0.99), kGoalP50OverheadMs,
             p50 <= kGoalP50OverheadMs ? "met" : "missed");
  return 0;
}
