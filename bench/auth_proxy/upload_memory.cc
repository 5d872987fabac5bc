/*
 * Measures the proxy host's resident set while large bodies are uploaded through it.
 * measure_upload_memory keeps one CountingUpstream for the whole run and hands three sides to
 * alternate. Each side calls measure_host, which starts a fresh host, reads its idle RSS, resets
 * its peak and runs a load. It then waits kSettle, reads the peak and current RSS, and ends the
 * host. Every figure is taken relative to the idle RSS of the same host. The idle and wave figures
 * collect in vectors captured by reference and are printed after all rounds.
 */
#include "auth_proxy/upload_memory.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <latch>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "auth_proxy/counting_client.h"
#include "auth_proxy/proxy_host.h"

namespace hx::auth_proxy::bench {
namespace {

constexpr int kRounds = 5;
constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kPiece = 64 * 1024;
// 257 MiB is 4112 pieces of 64 KiB. Sizes must be whole pieces, because upload sends size / kPiece
// of them.
constexpr std::size_t kLargeUpload = 257 * kMiB;
constexpr double kPeakGoal = 1.1;  // times the upload's size
constexpr std::size_t kWaveUpload = 20 * kMiB;
constexpr int kWaveWidth = 20;
constexpr int kWaves = 5;
constexpr std::chrono::milliseconds kSettle{1500};
constexpr double kSettledGoalMB = 32;

// Converts KiB to MiB; for example, 10240 KiB gives 10.0.
double mib_of_kib(long kib) { return static_cast<double>(kib) / 1024.0; }

// The local upstream: answers every POST with the number of body bytes it read, keeping none.
class CountingUpstream {
 public:
  CountingUpstream() {
    // ".*" accepts a POST to any path. The ContentReader hands the body over piece by piece and
    // only the sizes are added, so the upstream never holds the body. The reply is the count as
    // decimal text, which upload compares against.
    server_.Post(".*",
                 [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& read) {
                   std::size_t bytes = 0;
                   read([&bytes](const char*, std::size_t size) {
                     bytes += size;
                     return true;
                   });
                   res.set_content(std::to_string(bytes), "text/plain");
                 });
    // Binds before listening so the port is known for origin_. The spin then holds the constructor
    // until the server thread is running.
    const int port = server_.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("the counting upstream could not bind");
    origin_ = fmt::format("http://127.0.0.1:{}", port);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  // stop() makes listen_after_bind return, so the join cannot hang.
  ~CountingUpstream() {
    server_.stop();
    thread_.join();
  }
  CountingUpstream(const CountingUpstream&) = delete;
  CountingUpstream& operator=(const CountingUpstream&) = delete;

  const std::string& origin() const { return origin_; }

 private:
  httplib::Server server_;
  std::string origin_;
  std::thread thread_;
};

enum class Framing { length, chunked };

// Uploads `size` bytes (a whole number of pieces) through the host as one page would, its body
// framed as asked; true when the upstream's count of them came back.
bool upload(const Host& host, Framing framing, std::size_t size) {
  const std::string data(kPiece, 'u');
  const bool chunked = framing == Framing::chunked;
  // The piece is sent count times between the head and the tail. When chunked, each piece is
  // framed as a chunk ("10000\r\n" plus 64 KiB plus "\r\n"), and the tail is the terminating zero
  // chunk. With Content-Length, the raw pieces add up to exactly size.
  testing::Request request{
      fmt::format(
          "POST /{}/api/upload HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/octet-stream\r\n"
          "{}\r\nConnection: close\r\n\r\n",
          host.secret, host.port,
          chunked ? std::string("Transfer-Encoding: chunked") : fmt::format("Content-Length: {}", size)),
      chunked ? fmt::format("{:x}\r\n{}\r\n", kPiece, data) : data, size / kPiece,
      chunked ? "0\r\n\r\n" : ""};
  try {
    testing::Client page(host.port);
    const auto seen = page.exchange(request);
    // The body must be exactly the upstream's count of size. For 257 MiB, the answer must end
    // "\r\n\r\n269484032".
    return seen.answer.starts_with("HTTP/1.1 200 ") &&
           seen.answer.ends_with("\r\n\r\n" + std::to_string(size));
  } catch (const std::runtime_error&) {
    return false;
  }
}

// The figures of one fresh host, in MiB.
struct HostFigures {
  double idle = 0;
  double peak = 0;
  double settled = 0;  // kSettle after the last answer
};

// Runs `load` against a fresh host in front of `origin`; nothing when it or the load failed.
template <class Load>
std::optional<HostFigures> measure_host(const std::string& origin, Load&& load) {
  auto host = start_host(origin);
  if (!host) return std::nullopt;
  const pid_t pid = host->child.pid();
  HostFigures figures;
  const long idle_kib = status_kib(pid, "VmRSS");
  // Short-circuits: a failed idle read skips the reset and the load, and a failed reset skips the
  // load.
  const bool done = idle_kib >= 0 && reset_peak(pid) && load(*host);
  // The wait runs only after a successful load; settled is the RSS kSettle after the last answer.
  if (done) std::this_thread::sleep_for(kSettle);
  // Both figures are read before end_host, while the child's /proc entry still exists.
  const long peak_kib = status_kib(pid, "VmHWM");
  const long settled_kib = status_kib(pid, "VmRSS");
  // The host is ended whether or not the load succeeded, so a failed round leaves no child
  // running.
  end_host(*host);
  if (!done || peak_kib < 0 || settled_kib < 0) {
    std::fprintf(stderr, "an upload through the proxy host failed\n");
    return std::nullopt;
  }
  return HostFigures{mib_of_kib(idle_kib), mib_of_kib(peak_kib), mib_of_kib(settled_kib)};
}

// kWaves waves of kWaveWidth uploads each, every upload of a wave on its own connection and sent at
// once.
bool upload_waves(const Host& host) {
  for (int wave = 0; wave < kWaves; ++wave) {
    // Twenty threads increment the counter, so it is atomic. The counter, latch and threads are
    // fresh for each wave, and all threads are joined before the wave's scope ends.
    std::atomic<int> answered{0};
    std::latch go(1);
    std::vector<std::thread> pages;
    for (int i = 0; i < kWaveWidth; ++i) {
      pages.emplace_back([&] {
        go.wait();
        if (upload(host, Framing::length, kWaveUpload)) ++answered;
      });
    }
    go.count_down();
    for (auto& page : pages) page.join();
    // One failed upload in a wave ends all the waves with false.
    if (answered != kWaveWidth) return false;
  }
  return true;
}

}  // namespace

bool measure_upload_memory(hx::bench::Machine& machine) {
  const CountingUpstream upstream;
  std::vector<double> length_idle;
  std::vector<double> chunked_idle;
  std::vector<double> waves_idle;
  std::vector<double> waves_peak;
  // Builds a Side that keeps framing by value and the upstream and idle vector by reference. Its
  // figure is peak minus idle for one 257 MiB upload.
  const auto over_idle_at_peak = [&](Framing framing, std::vector<double>& idle) -> hx::bench::Side {
    return [&, framing]() -> std::optional<double> {
      const auto figures = measure_host(
          upstream.origin(), [&](const Host& host) { return upload(host, framing, kLargeUpload); });
      if (!figures) return std::nullopt;
      idle.push_back(figures->idle);
      return figures->peak - figures->idle;
    };
  };
  // This side's figure is the settled RSS over idle. It also records idle and peak over idle for
  // the waves' report lines.
  const hx::bench::Side settled_after_waves = [&]() -> std::optional<double> {
    const auto figures = measure_host(upstream.origin(), upload_waves);
    if (!figures) return std::nullopt;
    waves_idle.push_back(figures->idle);
    waves_peak.push_back(figures->peak - figures->idle);
    return figures->settled - figures->idle;
  };
  // (*figures) follows the order of this list: [0] Content-Length, [1] chunked, [2] settled after
  // the waves.
  const auto figures =
      hx::bench::alternate({over_idle_at_peak(Framing::length, length_idle),
                            over_idle_at_peak(Framing::chunked, chunked_idle), settled_after_waves},
                           kRounds, machine);
  if (!figures) return false;
  fmt::print(
      "auth_proxy: uploads through the proxy in a process of its own, a fresh one for each figure, in front "
      "of an "
      "upstream that keeps nothing; MiB\n");
  // 1.1 × 257 gives a goal of 282.7 MiB.
  const double goal = kPeakGoal * static_cast<double>(kLargeUpload / kMiB);
  hx::bench::print_rounds("idle before the 257 MiB upload", length_idle, "MiB");
  const double length_peak =
      hx::bench::print_rounds("peak over idle, 257 MiB with Content-Length", (*figures)[0], "MiB");
  fmt::print("    goal <= {:.1f} MiB: {}\n", goal, length_peak <= goal ? "met" : "missed");
  hx::bench::print_rounds("idle before the chunked 257 MiB upload", chunked_idle, "MiB");
  const double chunked_peak =
      hx::bench::print_rounds("peak over idle, 257 MiB chunked", (*figures)[1], "MiB");
  fmt::print("    goal <= {:.1f} MiB: {}\n", goal, chunked_peak <= goal ? "met" : "missed");
  hx::bench::print_rounds(fmt::format("idle before {} waves of {} x 20 MiB", kWaves, kWaveWidth), waves_idle,
                          "MiB");
  hx::bench::print_rounds("peak over idle during the waves", waves_peak, "MiB");
  const double settled = hx::bench::print_rounds(
      fmt::format("over idle {} ms after the last answer", kSettle.count()), (*figures)[2], "MiB");
  // Converts 32 decimal MB into MiB: 32e6 / 1048576 ≈ 30.5 MiB.
  const double settled_goal = kSettledGoalMB * 1e6 / static_cast<double>(kMiB);
  fmt::print("    goal <= {:.1f} MiB (32 MB): {}\n", settled_goal,
             settled <= settled_goal ? "met" : "missed");
  return true;
}

}  // namespace hx::auth_proxy::bench
