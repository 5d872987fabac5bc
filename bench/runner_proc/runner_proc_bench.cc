// 100 MB of command output carried to the socket.io test peer as "runner.progress" chunks up
// to the task's result: by our runner and by node_runner.js, a runner on the npm
// socket.io-client doing the same, with the raw pipe read beside them as the physical limit.
// Each side runs three times, taking turns; medians, their ratio and the work done.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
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
constexpr double kGoal = 0.8;  // ours / the Node runner, in time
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

// One side's runs: seconds, events the peer received per run (chunks and result), and the
// Base64 length of the last result.
struct Side {
  std::vector<double> seconds;
  long events = 0;
  std::size_t result_b64 = 0;
};

// One command task sent to the runner on socket `to`, timed from the request to the result.
bool carry(hx::test::Peer& peer, const std::string& to, const std::string& task, Side& side,
           std::chrono::seconds wait) {
  const auto from = peer.mark();
  const long before = last_event_number(peer);
  const auto start = Clock::now();
  peer.emit("runner.run_command",
            json::array({{{"task_id", task}, {"command", kCommand}, {"timeout_seconds", 86400}}}), to);
  auto result = peer.wait_for(
      [&](const json& line) {
        return line.value("event", "") == "runner.result" && line["args"][0].value("task_id", "") == task;
      },
      wait, from);
  side.seconds.push_back(seconds_since(start));
  if (!result) return false;
  side.events = (*result)["n"].get<long>() - before;
  const auto& b64 = (*result)["args"][0]["b64"];
  side.result_b64 = b64.contains("$string") ? b64["$string"]["length"].get<std::size_t>() : b64.dump().size();
  // Acknowledged as the service does, so no result waits for a reconnection.
  peer.emit("runner.result_ack", json::array({{{"task_id", task}}}), to);
  return true;
}

// The socket id of the runner that registered under `name`.
std::optional<std::string> registered(hx::test::Peer& peer, const std::string& name) {
  auto line = peer.wait_for(
      [&](const json& l) {
        return l.value("event", "") == "runner.register" && l["args"][0].value("name", "") == name;
      },
      std::chrono::seconds(30));
  if (!line) return std::nullopt;
  return (*line)["id"].get<std::string>();
}

void print_side(const char* label, const Side& side, double mb) {
  const double s = median(side.seconds);
  std::printf("  %-34s %8.3f s  %8.1f MB/s  (%ld events: progress chunks + result; result b64 %zu bytes)\n", label,
              s, mb / s, side.events, side.result_b64);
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
  hx::runner::ConnectArgs args{peer.url(), "tok", "bench", std::string("ours")};
  auto id = asio::co_spawn(pool, hx::runner::runner_connect(state, args, [](auto&, auto&) {}),
                           asio::use_future).get();
  if (!id) {
    std::fprintf(stderr, "connect: %s\n", id.error().c_str());
    return 1;
  }
  (void)asio::co_spawn(pool, hx::runner::runner_set_mode(state, "free"), asio::use_future).get();
  auto ours_socket = registered(peer, "ours");
  // The Node runner, started once like ours and connected to the same peer.
  const std::string node_script = HALVANTH_BENCH_DIR "/node_runner.js";
  const std::string port = std::to_string(peer.port());
  char* node_argv[] = {const_cast<char*>("node"), const_cast<char*>(node_script.c_str()),
                       const_cast<char*>(port.c_str()), nullptr};
  pid_t node_pid = -1;
  if (::posix_spawnp(&node_pid, "node", nullptr, nullptr, node_argv, environ) != 0) node_pid = -1;
  auto node_socket = node_pid > 0 ? registered(peer, "node reference") : std::nullopt;
  if (!ours_socket || !node_socket) {
    std::fprintf(stderr, "a runner did not register with the peer\n");
    if (node_pid > 0) ::kill(node_pid, SIGTERM);
    return 1;
  }

  // Ours first, then the reference: a reference that never delivers its result (the Node
  // client has no outbox to send it again after a dropped link) still leaves our figure.
  std::vector<double> pipe;
  Side ours, node;
  for (int run = 0; run < kRuns; ++run) {
    pipe.push_back(pipe_seconds());
    if (!carry(peer, *ours_socket, "ours" + std::to_string(run), ours, std::chrono::minutes(10))) {
      std::fprintf(stderr, "no result from our runner\n");
      ::kill(node_pid, SIGTERM);
      return 1;
    }
  }
  const auto node_wait = std::chrono::seconds(
      std::max<long>(120, static_cast<long>(10 * median(ours.seconds))));
  bool node_done = true;
  for (int run = 0; run < kRuns && node_done; ++run)
    node_done = carry(peer, *node_socket, "node" + std::to_string(run), node, node_wait);
  const double mb = static_cast<double>(kBytes) / (1024.0 * 1024.0);
  const double pipe_s = median(pipe);
  std::printf("runner_proc: %zu bytes of command output (%s), median of %d runs each\n", kBytes,
              kCommand.c_str(), kRuns);
  std::printf("  %-34s %8.3f s  %8.1f MB/s\n", "straight from a pipe (the limit):", pipe_s, mb / pipe_s);
  print_side("our runner, chunks to the peer:", ours, mb);
  if (node_done) {
    print_side("Node runner, chunks to the peer:", node, mb);
    const double ratio = median(ours.seconds) / median(node.seconds);
    std::printf("  ratio ours / Node runner: %.2f (goal <= %.1f)%s\n", ratio, kGoal,
                ratio <= kGoal ? "" : "  MISSED");
  } else {
    std::printf("  %-34s no result within %ld s (no ratio)\n", "Node runner, chunks to the peer:",
                static_cast<long>(node_wait.count()));
  }
  ::kill(node_pid, SIGTERM);
  int status = 0;
  ::waitpid(node_pid, &status, 0);
  state->connected = false;
  pool.stop();
  pool.join();
  return 0;
}
