// 100 MB of command output: read straight from a pipe, and carried by the runner to the
// socket.io test peer as "runner.progress" chunks up to the task's result. Prints MB/s and
// the ratio of the two.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>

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
  hx::test::Peer peer(json{{"summarize", 64}, {"maxHttpBufferSize", 512 * 1024 * 1024}});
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

  const double pipe = pipe_seconds();

  const auto from = peer.mark();
  const auto start = Clock::now();
  peer.emit("runner.run_command", json::array({{{"task_id", "bench"},
                                                {"command", kCommand},
                                                {"timeout_seconds", 86400}}}));
  auto result = peer.wait_event("runner.result", std::chrono::minutes(10), from);
  const double carried = seconds_since(start);
  if (!result) {
    std::fprintf(stderr, "no result\n");
    return 1;
  }
  std::size_t chunks = 0;
  std::size_t bytes = 0;
  for (const auto& e : peer.events("runner.progress", from)) {
    const auto& p = e["args"][0];
    if (p.value("kind", "") != "output") continue;
    ++chunks;
    const auto& b64 = p["b64"];
    const std::size_t len =
        b64.is_string() ? b64.get<std::string>().size() : b64["$string"]["length"].get<std::size_t>();
    bytes += len / 4 * 3;  // approximate: padding of a short last chunk is counted too
  }
  const double mb = static_cast<double>(kBytes) / (1024.0 * 1024.0);
  std::printf("runner_proc: %zu bytes of command output (%s)\n", kBytes, kCommand.c_str());
  std::printf("  straight from a pipe:          %8.3f s  %9.1f MB/s\n", pipe, mb / pipe);
  std::printf("  as progress chunks to the peer: %8.3f s  %9.1f MB/s  (%zu chunks, ~%zu bytes, result included)\n",
              carried, mb / carried, chunks, bytes);
  std::printf("  ratio (chunks / pipe):         %8.1f x slower\n", carried / pipe);
  state->connected = false;
  pool.stop();
  pool.join();
  return 0;
}
