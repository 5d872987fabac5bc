// 100 MB of command output: read straight from a pipe, and carried by the runner to the
// socket.io test peer as "runner.progress" chunks up to the task's result. Prints MB/s and
// the ratio of the two, medians of three runs.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "peer/peer.h"
#include "platform/process.h"
#include "runner/commands.h"
#include "runner/connection.h"
#include "runner/state.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// 100 MB unless a size in MB is given as the first argument.
std::size_t kBytes = 100u * 1024 * 1024;
constexpr int kRuns = 3;
std::string kCommand;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The command's output read with plain blocking reads of the same chunk size.
double pipe_seconds() {
  hx::platform::SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", kCommand};
  options.stdout_mode = hx::platform::Stdio::pipe;
  const auto start = Clock::now();
  auto child = hx::platform::Child::spawn(options);
  if (!child) {
    std::fprintf(stderr, "spawn failed: %s\n", child.error().c_str());
    return -1;
  }
  auto out = child->take_stdout();
  std::string chunk(8192, '\0');
  std::size_t total = 0;
  while (true) {
    const ssize_t n = ::read(out.get(), chunk.data(), chunk.size());
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  (void)child->wait();
  const double secs = seconds_since(start);
  if (total != kBytes) std::fprintf(stderr, "pipe read %zu bytes\n", total);
  return secs;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The "n" of the peer's latest event report: events it received so far, reported or not.
long last_event_number(const hx::test::Peer& peer) {
  long n = 0;
  for (const auto& line : peer.lines()) {
    if (line.value("type", "") == "event") n = line["n"].get<long>();
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  namespace asio = boost::asio;
  if (argc > 1) kBytes = std::stoul(argv[1]) * 1024 * 1024;
  // Text lines, as commands print them: NUL bytes would measure JSON's \u0000 escapes of the
  // final result instead of the output's way to the peer.
  kCommand = "yes 'the quick brown fox jumps over the lazy dog 0123456789' | head -c " +
             std::to_string(kBytes);
  hx::test::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  // The peer does not report the progress chunks: parsing their reports would be charged to
  // the runner.
  hx::test::Peer peer(json{{"summarize", 64},
                           {"maxHttpBufferSize", 512 * 1024 * 1024},
                           {"quiet", json::array({"runner.progress"})}});
  if (!peer.ok()) {
    std::fprintf(stderr, "peer: %s\n", peer.error().c_str());
    return 1;
  }
  asio::thread_pool pool(4);
  auto state = std::make_shared<hx::runner::RunnerState>();
  hx::runner::ConnectArgs args{peer.url(), "tok", "bench", std::string("bench")};
  auto id = asio::co_spawn(pool, hx::runner::runner_connect(state, args, [](auto&, auto&) {}),
                           asio::use_future).get();
  if (!id) {
    std::fprintf(stderr, "connect: %s\n", id.error().c_str());
    return 1;
  }
  (void)asio::co_spawn(pool, hx::runner::runner_set_mode(state, "free"), asio::use_future).get();

  // Median of kRuns: each run reads the pipe, then carries the same output through the runner.
  std::vector<double> pipe, carried;
  long progress_events = 0;
  for (int run = 0; run < kRuns; ++run) {
    pipe.push_back(pipe_seconds());
    const std::string task = "bench" + std::to_string(run);
    const auto from = peer.mark();
    const long before = last_event_number(peer);
    const auto start = Clock::now();
    peer.emit("runner.run_command", json::array({{{"task_id", task},
                                                  {"command", kCommand},
                                                  {"timeout_seconds", 86400}}}));
    auto result = peer.wait_for(
        [&](const json& line) {
          return line.value("event", "") == "runner.result" && line["args"][0].value("task_id", "") == task;
        },
        std::chrono::minutes(10), from);
    carried.push_back(seconds_since(start));
    if (!result) {
      std::fprintf(stderr, "no result\n");
      return 1;
    }
    progress_events = (*result)["n"].get<long>() - before - 1;
  }
  const double mb = static_cast<double>(kBytes) / (1024.0 * 1024.0);
  const double pipe_s = median(pipe), carried_s = median(carried);
  std::printf("runner_proc: %zu bytes of command output (%s), median of %d runs\n", kBytes,
              kCommand.c_str(), kRuns);
  std::printf("  straight from a pipe:          %8.3f s  %9.1f MB/s\n", pipe_s, mb / pipe_s);
  std::printf("  as progress chunks to the peer: %8.3f s  %9.1f MB/s  (%ld progress events, result included)\n",
              carried_s, mb / carried_s, progress_events);
  std::printf("  ratio (chunks / pipe):         %8.1f x slower\n", carried_s / pipe_s);
  state->connected = false;
  pool.stop();
  pool.join();
  return 0;
}
