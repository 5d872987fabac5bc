// Figures, not a test: a 20 MiB event echoed by the peer and 10,000 small events sent at
// once and echoed, with our client and with the npm socket.io-client on the same peer, each
// run twice.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <spdlog/spdlog.h>

#include "peer/peer.h"
#include "socketio/client.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBigBytes = 20u * 1024 * 1024;
constexpr int kBigRounds = 5;
constexpr int kSmallCount = 10000;
constexpr auto kWait = std::chrono::seconds(120);
constexpr double kBigGoal = 0.8;
constexpr double kSmallGoal = 0.8;

std::string big_text(std::size_t n) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(12345);
  std::string s(n, 'A');
  for (auto& c : s) c = kAlphabet[rng() % 64];
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Figures {
  std::vector<double> big_ms;
  double small_ms = 0;
};

// Counts arrivals of one event name and lets the bench wait for a given number.
struct Counter {
  std::mutex mu;
  std::condition_variable cv;
  long n = 0;
  bool wait_for(long target) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, kWait, [&] { return n >= target; });
  }
  void bump() {
    {
      std::lock_guard lock(mu);
      ++n;
    }
    cv.notify_all();
  }
};

std::optional<Figures> run_ours(std::uint16_t port) {
  boost::asio::thread_pool pool(4);
  hx::sio::Options o;
  o.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto client = hx::sio::Client::create(pool.get_executor(), o);
  Counter echoes;
  Counter smalls;
  std::size_t echoed_size = 0;
  client.on("echo", [&](hx::sio::Payload p, hx::sio::Client) -> boost::asio::awaitable<void> {
    if (!p.args.empty() && p.args[0].contains("b64")) echoed_size = p.args[0]["b64"].get_ref<const std::string&>().size();
    echoes.bump();
    co_return;
  });
  client.on("small", [&](hx::sio::Payload, hx::sio::Client) -> boost::asio::awaitable<void> {
    smalls.bump();
    co_return;
  });
  auto connected = boost::asio::co_spawn(pool, client.connect(), boost::asio::use_future).get();
  if (!connected) {
    std::fprintf(stderr, "our client: %s\n", connected.error().c_str());
    return std::nullopt;
  }
  Figures f;
  std::string big = big_text(kBigBytes);
  for (int r = 0; r < kBigRounds; ++r) {
    auto t0 = Clock::now();
    json payload = {{"task_id", "big"}, {"b64", big}};
    auto sent = boost::asio::co_spawn(pool, client.emit("echo", std::move(payload)), boost::asio::use_future).get();
    if (!sent || !echoes.wait_for(r + 1) || echoed_size != big.size()) {
      std::fprintf(stderr, "our client: big echo failed\n");
      return std::nullopt;
    }
    f.big_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  // Sent the way node_client.js sends them: every emit started at once, none awaited; the
  // echoes tell when all have made the round trip (a failed emit leaves the count short).
  auto t0 = Clock::now();
  for (int i = 0; i < kSmallCount; ++i) {
    json payload = {{"task_id", "t" + std::to_string(i)}, {"n", i}};
    boost::asio::co_spawn(pool, client.emit("small", std::move(payload)), boost::asio::detached);
  }
  if (!smalls.wait_for(kSmallCount)) {
    std::fprintf(stderr, "our client: small events failed\n");
    return std::nullopt;
  }
  f.small_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  client.disconnect();
  return f;
}

std::optional<Figures> run_node(std::uint16_t port) {
  std::string cmd = "node " HALVANTH_BENCH_DIR "/node_client.js " + std::to_string(port) + " " +
                    std::to_string(kBigBytes) + " " + std::to_string(kBigRounds) + " " + std::to_string(kSmallCount);
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  if (::pclose(p) != 0) return std::nullopt;
  json j = json::parse(out, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  Figures f;
  for (const auto& v : j["big_ms"]) f.big_ms.push_back(v.get<double>());
  f.small_ms = j["small_ms"].get<double>();
  return f;
}

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::warn);
  json rules = json::array({
      {{"on", "echo"}, {"emit", "echo"}, {"args", "$args"}},
      {{"on", "small"}, {"emit", "small"}, {"args", "$args"}},
  });
  hx::test::Peer peer({{"quiet", true}, {"rules", rules}});
  if (!peer.ok()) {
    std::fprintf(stderr, "peer: %s\n", peer.error().c_str());
    return 1;
  }
  // Each side twice, taking turns; each side's better run counts.
  auto node1 = run_node(peer.port());
  auto ours1 = run_ours(peer.port());
  auto node2 = run_node(peer.port());
  auto ours2 = run_ours(peer.port());
  if (!node1 || !ours1 || !node2 || !ours2) {
    std::fprintf(stderr, "a run failed\n");
    return 1;
  }
  double node_big = std::min(median(node1->big_ms), median(node2->big_ms));
  double node_small = std::min(node1->small_ms, node2->small_ms);
  double our_big = std::min(median(ours1->big_ms), median(ours2->big_ms));
  double our_small = std::min(ours1->small_ms, ours2->small_ms);
  std::printf("20 MiB event echoed (median of %d): ours %.1f ms, socket.io-client %.1f ms, ratio %.2f (goal <= %.1f)\n",
              kBigRounds, our_big, node_big, our_big / node_big, kBigGoal);
  std::printf("%d small events echoed: ours %.1f ms, socket.io-client %.1f ms, ratio %.2f (goal <= %.1f)\n",
              kSmallCount, our_small, node_small, our_small / node_small, kSmallGoal);
  return 0;
}
