// The proxy's memory while requests that may not use it are sent (hostile_requests.h), when
// the answers of a burst reach the page (burst.h), while pages upload large bodies
// (upload_memory.h), then 2,000 GET requests through the proxy
// and 2,000 straight to the same local upstream, interleaved, each side on its own keep-alive
// connection, in 5 rounds; prints every round's p50 of both and of the overhead, their
// medians, and the p99 over all rounds. The direct requests ask for
// the same content codings as the proxy's client does, so the upstream does the same work (it compresses both
// answers) on both sides.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "auth_proxy/auth_proxy.h"
#include "auth_proxy/burst.h"
#include "auth_proxy/hostile_requests.h"
#include "auth_proxy/proxy_host.h"
#include "auth_proxy/upload_memory.h"
#include "common/rounds.h"
#include "auth_proxy/upstream.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRequests = 2000;
constexpr int kRounds = 5;
constexpr int kWarmUp = 100;
constexpr double kGoalP50OverheadMs = 0.4;
// What the proxy's client offers the upstream (all the codings it can decode).
constexpr const char* kAcceptEncoding = "deflate, gzip, br, zstd";

double percentile(std::vector<double> values, double p) {
  std::ranges::sort(values);
  const auto index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

// Milliseconds one GET takes, or a negative value when it failed; adds the body's size.
double timed_get(httplib::Client& client, const char* path, std::size_t& bytes) {
  const auto start = Clock::now();
  const auto res = client.Get(path);
  const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!res || res->status != 200) return -1.0;
  bytes += res->body.size();
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string_view(argv[1]) == hx::auth_proxy::bench::kHostArgument) {
    return hx::auth_proxy::bench::host_proxy(argv[2]);
  }
  hx::bench::Machine machine("auth_proxy");
  if (!hx::auth_proxy::bench::measure_hostile_requests(machine)) return 1;
  if (!hx::auth_proxy::bench::measure_burst(machine)) return 1;
  if (!hx::auth_proxy::bench::measure_upload_memory(machine)) return 1;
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
  direct.set_default_headers({{"Accept-Encoding", kAcceptEncoding}});
  proxied.set_tcp_nodelay(true);

  // Only requests that begin with the launch's secret segment reach the upstream.
  const std::string proxied_path = fmt::format("/{}/api/bench", (*proxy)->secret());

  std::vector<double> straight;
  std::vector<double> through;
  std::size_t straight_bytes = 0;
  std::size_t through_bytes = 0;
  for (int i = 0; i < kWarmUp + kRequests; ++i) {
    const double a = timed_get(direct, "/api/bench", straight_bytes);
    const double b = timed_get(proxied, proxied_path.c_str(), through_bytes);
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "request %d failed\n", i);
      return 1;
    }
    if (i >= kWarmUp) {
      straight.push_back(a);
      through.push_back(b);
      if ((i - kWarmUp + 1) % (kRequests / kRounds) == 0) machine.sample();
    }
  }
  std::vector<double> overhead(through.size());
  for (size_t i = 0; i < through.size(); ++i) overhead[i] = through[i] - straight[i];

  fmt::print(
      "auth_proxy: {} GET requests each side (+{} warm-up) in {} rounds, local upstream, keep-alive "
      "clients, Accept-Encoding \"{}\" on both\n",
      kRequests, kWarmUp, kRounds, kAcceptEncoding);
  // Each round's p50 of one list of per-request figures.
  const auto round_p50s = [](const std::vector<double>& all) {
    std::vector<double> p50s;
    const std::size_t per = all.size() / kRounds;
    for (int r = 0; r < kRounds; ++r) {
      p50s.push_back(
          percentile(std::vector<double>(all.begin() + r * per, all.begin() + (r + 1) * per), 0.5));
    }
    return p50s;
  };
  hx::bench::print_rounds("direct p50", round_p50s(straight), "ms", 3);
  hx::bench::print_rounds("proxied p50", round_p50s(through), "ms", 3);
  const double p50 = hx::bench::print_rounds("overhead p50", round_p50s(overhead), "ms", 3);
  fmt::print(
      "  p99 over all rounds: direct {:.3f} ms, proxied {:.3f} ms, overhead {:.3f} ms; body bytes {} / {}\n",
      percentile(straight, 0.99), percentile(through, 0.99), percentile(overhead, 0.99), straight_bytes,
      through_bytes);
  fmt::print("  overhead p50 (median of rounds) {:.3f} ms (goal <= {:.1f} ms: {})\n", p50, kGoalP50OverheadMs,
             p50 <= kGoalP50OverheadMs ? "met" : "missed");
  return 0;
}
