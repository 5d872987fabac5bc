// Figures, not a test: a 20 MiB event echoed by the peer and 10,000 small events sent at
// once and echoed, with our client and with the npm socket.io-client on the same peer, the
// two taking turns for several rounds.
#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <spdlog/spdlog.h>

#include "common/rounds.h"
#include "peer/peer.h"
#include "socketio/client.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBigBytes = 20u * 1024 * 1024;
int big_rounds = 5;         // echoes of the big event in one round; their median counts
constexpr int kRounds = 5;  // rounds, each side once per round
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
    if (!p.args.empty() && p.args[0].contains("b64"))
      echoed_size = p.args[0]["b64"].get_ref<const std::string&>().size();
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
  const std::string big = big_rounds > 0 ? big_text(kBigBytes) : std::string();
  for (int r = 0; r < big_rounds; ++r) {
    auto t0 = Clock::now();
    json payload = {{"task_id", "big"}, {"b64", big}};
    auto sent =
        boost::asio::co_spawn(pool, client.emit("echo", std::move(payload)), boost::asio::use_future).get();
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
    std::string task_id = "t";  // appended, not "t" + ...: g++ 12 -O3 warns falsely on that
    task_id += std::to_string(i);
    json payload = {{"task_id", std::move(task_id)}, {"n", i}};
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
                    std::to_string(big_rounds > 0 ? kBigBytes : 0) + " " + std::to_string(big_rounds) + " " +
                    std::to_string(kSmallCount);
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = ::pclose(p);
  json j = json::parse(out, nullptr, false);
  if (status != 0 || !j.is_object()) {
    // A client that never connected ends quietly: say so rather than just "a run failed".
    std::fprintf(stderr, "socket.io-client: exit status %d, printed \"%s\"\n", status, out.c_str());
    return std::nullopt;
  }
  Figures f;
  for (const auto& v : j["big_ms"]) f.big_ms.push_back(v.get<double>());
  f.small_ms = j["small_ms"].get<double>();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  // "small": the small events only; "ours": our client alone on them, for a profiler.
  const std::string_view mode = argc > 1 ? argv[1] : "";
  const bool ours_only = mode == "ours";
  if (ours_only || mode == "small") big_rounds = 0;
  hx::bench::Machine machine("socketio");
  json rules = json::array({
      {{"on", "echo"}, {"emit", "echo"}, {"args", "$args"}},
      {{"on", "small"}, {"emit", "small"}, {"args", "$args"}},
  });
  hx::test::Peer peer({{"quiet", true}, {"rules", rules}});
  if (!peer.ok()) {
    std::fprintf(stderr, "peer: %s\n", peer.error().c_str());
    return 1;
  }
  if (ours_only) {
    auto f = run_ours(peer.port());
    if (!f) return 1;
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    std::printf(
        "ours alone: %d small events %.1f ms; process cpu user %.3f s system %.3f s, context switches "
        "%ld voluntary %ld forced\n",
        kSmallCount, f->small_ms, use.ru_utime.tv_sec + use.ru_utime.tv_usec / 1e6,
        use.ru_stime.tv_sec + use.ru_stime.tv_usec / 1e6, use.ru_nvcsw, use.ru_nivcsw);
    return 0;
  }
  // The rounds give the small-event time; each round's big figure (its median echo) is kept
  // beside it.
  std::vector<double> node_big, our_big;
  auto side = [&](auto run, std::vector<double>& big) -> hx::bench::Side {
    return [&, run]() -> std::optional<double> {
      auto f = run(peer.port());
      if (!f) return std::nullopt;
      big.push_back(hx::bench::median(f->big_ms));
      return f->small_ms;
    };
  };
  auto small = hx::bench::alternate({side(run_node, node_big), side(run_ours, our_big)}, kRounds, machine);
  if (!small) {
    std::fprintf(stderr, "a run failed\n");
    return 1;
  }
  const auto& [node_small, our_small] = std::tie((*small)[0], (*small)[1]);
  if (big_rounds > 0) {
    std::printf("20 MiB event echoed (each round the median of %d echoes), %d rounds taking turns:\n",
                big_rounds, kRounds);
    const double nb = hx::bench::print_rounds("socket.io-client", node_big, "ms");
    const double ob = hx::bench::print_rounds("ours", our_big, "ms");
    std::printf("  ratio ours / socket.io-client %.2f (goal <= %.1f)\n", ob / nb, kBigGoal);
    hx::bench::print_ratios("ours / socket.io-client", our_big, node_big);
  }
  std::printf("%d small events echoed, %d rounds taking turns:\n", kSmallCount, kRounds);
  const double ns = hx::bench::print_rounds("socket.io-client", node_small, "ms");
  const double os = hx::bench::print_rounds("ours", our_small, "ms");
  std::printf("  ratio ours / socket.io-client %.2f (goal <= %.1f)\n", os / ns, kSmallGoal);
  hx::bench::print_ratios("ours / socket.io-client", our_small, node_small);
  return 0;
}
