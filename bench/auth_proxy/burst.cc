/*
 * Sends bursts of slow requests through the proxy and measures, for each one, the gap between the
 * upstream finishing its answer and the page receiving it. measure_burst starts one upstream and
 * one proxy, then calls one_burst once per round. one_burst opens every connection first and
 * releases all page threads together through a latch. After the threads join, it pairs each
 * request's arrival time with the upstream's record of when it sent that request's answer.
 */
#include "auth_proxy/burst.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "auth_proxy/auth_proxy.h"
#include "auth_proxy/proxy_fixture.h"
#include "auth_proxy/upstream.h"

namespace hx::auth_proxy::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBurst = 8;
constexpr int kRounds = 3;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// One request of a burst, in milliseconds from the burst's start.
struct Timing {
  double forward_end = 0;
  double arrival = 0;
};

// Sends kBurst requests for the upstream's slow answer at once, each on a connection of its
// own opened beforehand; the timings in the order the forwards ended.
std::optional<std::vector<Timing>> one_burst(const testing::Upstream& upstream, const RunningProxy& proxy,
                                             int round) {
  // The connections are opened before the threads start, so connecting never counts in a burst's
  // timings.
  std::vector<std::unique_ptr<testing::RawConnection>> connections;
  std::vector<std::string> targets;
  try {
    for (int i = 0; i < kBurst; ++i) {
      connections.push_back(std::make_unique<testing::RawConnection>(proxy.port()));
      // The round and the index in each query make every target distinct, so the lookup in the
      // upstream's record matches exactly this request's forward.
      targets.push_back(fmt::format("{}?round={}&request={}", testing::kSlowPath, round, i));
    }
  } catch (const std::runtime_error&) {
    std::fprintf(stderr, "could not connect to the proxy for the burst\n");
    return std::nullopt;
  }
  std::vector<Clock::time_point> arrived(kBurst);
  // Each thread writes only its own slot, and the slots are read after join. char rather than bool
  // keeps the slots apart, because vector<bool> packs them into shared bits and concurrent writes
  // would race.
  std::vector<char> answered(kBurst, 0);
  // A latch counting 1 holds every page thread at wait() until the single count_down below, so all
  // requests go out together.
  std::latch go(1);
  std::vector<std::thread> pages;
  for (int i = 0; i < kBurst; ++i) {
    pages.emplace_back([&, i] {
      go.wait();
      connections[i]->send(fmt::format("GET /{}{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", proxy.secret(),
                                       targets[i], proxy.port()));
      const std::string answer = connections[i]->read_answer();
      arrived[i] = Clock::now();
      // Only a complete 200 answer whose last bytes are the slow body counts as answered.
      answered[i] = answer.starts_with("HTTP/1.1 200 ") && answer.ends_with("slow");
    });
  }
  // start is taken just before the release, so both times of a Timing are measured from the same
  // moment.
  const auto start = Clock::now();
  go.count_down();
  for (auto& page : pages) page.join();

  const auto sent = upstream.sent();
  std::vector<Timing> timings;
  for (int i = 0; i < kBurst; ++i) {
    // Looks up the upstream's record by target; its at field is when the upstream finished sending
    // this answer.
    const auto forward = std::ranges::find(sent, targets[i], &testing::SentAnswer::target);
    if (!answered[i] || forward == sent.end()) {
      std::fprintf(stderr, "burst request %d was not answered with the upstream's answer\n", i);
      return std::nullopt;
    }
    timings.push_back({ms_between(start, forward->at), ms_between(start, arrived[i])});
  }
  // Sorting by forward_end lists the rows in the order the upstream finished. A large gap on an
  // early row means the answer waited in the proxy.
  std::ranges::sort(timings, {}, &Timing::forward_end);
  return timings;
}

}  // namespace

bool measure_burst(hx::bench::Machine& machine) {
  testing::Upstream upstream;
  auto proxy = start_proxy(ProxySettings{upstream.origin()});
  if (!proxy) {
    std::fprintf(stderr, "proxy did not start: %s\n", proxy.error().c_str());
    return false;
  }
  fmt::print(
      "auth_proxy: bursts of {} requests sent at once through the proxy, each on its own connection, to an "
      "upstream that answers each after {} ms; ms from the burst's start\n",
      kBurst, testing::kSlowAnswer.count());
  std::vector<double> largest_gaps;
  for (int round = 0; round < kRounds; ++round) {
    const auto timings = one_burst(upstream, **proxy, round);
    if (!timings) return false;
    fmt::print("  round {}: forward ended -> answer arrived (gap)\n", round + 1);
    // Starts at 0, so a round with no positive gap reports 0.
    double largest = 0;
    for (const auto& t : *timings) {
      fmt::print("    {:8.1f} -> {:8.1f} ({:.1f})\n", t.forward_end, t.arrival, t.arrival - t.forward_end);
      largest = std::max(largest, t.arrival - t.forward_end);
    }
    largest_gaps.push_back(largest);
    machine.sample();
  }
  hx::bench::print_rounds("largest gap from forward end to arrival", largest_gaps, "ms");
  return true;
}

}  // namespace hx::auth_proxy::bench
