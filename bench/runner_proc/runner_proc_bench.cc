// Command output carried to the socket.io test peer as "runner.progress" chunks up to the
// task's result: by our runner, by node_runner.js (a runner on the npm socket.io-client doing
// the same), and by a sender that only writes the same frames, encoded beforehand, as fast as
// the socket takes them (the ceiling: what no runner can beat on that peer), with the raw pipe
// read beside them. The sides take turns for several rounds; every round, the medians, and
// ours against Node and against the ceiling.
// Usage: runner_proc_bench [MB of output, 100 when none is given] ["ours": our runner alone,
// one round, for a profiler]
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
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "common/rounds.h"
#include "peer/peer.h"
#include "platform/process.h"
#include "runner/child.h"
#include "runner/page_commands.h"
#include "runner/connection.h"
#include "runner/progress.h"
#include "runner/results.h"
#include "runner/state.h"
#include "socketio/packet.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// 100 MB unless a size in MB is given as the first argument.
std::size_t kBytes = 100u * 1024 * 1024;
constexpr int kRounds = 3;
constexpr double kGoal = 0.8;         // ours / the Node runner, in time
constexpr double kCeilingGoal = 1.5;  // ours / the ceiling, in time
std::string kCommand;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The command's output read with plain blocking reads of the same chunk size; with `keep`,
// the chunks as read.
double pipe_seconds(std::vector<std::string>* keep = nullptr) {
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
    if (keep) keep->emplace_back(chunk.data(), static_cast<std::size_t>(n));
  }
  (void)child->wait();
  const double secs = seconds_since(start);
  if (total != kBytes) std::fprintf(stderr, "pipe read %zu bytes\n", total);
  return secs;
}

// The "n" of the peer's latest event report: events it received so far, reported or not.
long last_event_number(const hx::test::Peer& peer) {
  long n = 0;
  for (const auto& line : peer.lines()) {
    if (line.value("type", "") == "event") n = line["n"].get<long>();
  }
  return n;
}

// What one side's last round delivered: events the peer received (chunks and result) and
// the Base64 length of the result.
struct Work {
  long events = 0;
  std::size_t result_b64 = 0;
};

// The result's Base64 length as the peer reports it (long strings summarized).
std::size_t b64_length(const json& result_line) {
  const auto& b64 = result_line["args"][0]["b64"];
  return b64.contains("$string") ? b64["$string"]["length"].get<std::size_t>() : b64.dump().size();
}

// One command task sent to the runner on socket `to`, timed from the request to the result.
std::optional<double> carry(hx::test::Peer& peer, const std::string& to, const std::string& task, Work& work,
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
  const double secs = seconds_since(start);
  if (!result) {
    std::fprintf(stderr, "no result for %s within %ld s\n", task.c_str(), static_cast<long>(wait.count()));
    return std::nullopt;
  }
  work.events = (*result)["n"].get<long>() - before;
  work.result_b64 = b64_length(*result);
  // Acknowledged as the service does, so no result waits for a reconnection.
  peer.emit("runner.result_ack", json::array({{{"task_id", task}}}), to);
  return secs;
}

// The ceiling's frames: the chunks our runner would send for this output and the result
// after them, as WebSocket messages from a client (masked with the key 0, which leaves the
// bytes as they are), one after another in one buffer.
std::string ceiling_stream(const std::vector<std::string>& chunks, const std::string& task) {
  std::string stream;
  auto add = [&stream](const std::string& text) {
    stream += static_cast<char>(0x81);  // FIN, text
    const std::size_t n = text.size();
    if (n < 126) {
      stream += static_cast<char>(0x80 | n);
    } else if (n < 65536) {
      stream += static_cast<char>(0x80 | 126);
      for (int shift = 8; shift >= 0; shift -= 8) stream += static_cast<char>((n >> shift) & 0xFF);
    } else {
      stream += static_cast<char>(0x80 | 127);
      for (int shift = 56; shift >= 0; shift -= 8) stream += static_cast<char>((n >> shift) & 0xFF);
    }
    stream.append(4, '\0');
    stream += text;
  };
  std::string output;
  for (const auto& chunk : chunks) {
    add(hx::runner::progress_frame(task, "stdout", chunk));
    output += chunk;
  }
  auto result = hx::runner::task_result(task, std::move(output), "", 0);
  add(hx::sio::encode_event_frame("runner.result", hx::runner::result_payload(task, result)));
  return stream;
}

// One round of the ceiling: a fresh socket.io connection to the peer, then the whole stream
// written at once; timed from the first byte written to the peer's report of the result.
std::optional<double> ceiling(hx::test::Peer& peer, const std::string& stream, const std::string& task,
                              Work& work) {
  namespace asio = boost::asio;
  namespace websocket = boost::beast::websocket;
  try {
    asio::io_context io;
    websocket::stream<asio::ip::tcp::socket> ws(io);
    asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), peer.port());
    ws.next_layer().connect(at);
    ws.next_layer().set_option(asio::ip::tcp::no_delay(true));
    ws.handshake("127.0.0.1", "/socket.io/?EIO=4&transport=websocket");
    boost::beast::flat_buffer buffer;
    ws.read(buffer);  // the Engine.IO open packet
    ws.write(asio::buffer(std::string_view("40")));
    buffer.clear();
    ws.read(buffer);  // the namespace's CONNECT
    const auto from = peer.mark();
    const long before = last_event_number(peer);
    const auto start = Clock::now();
    asio::write(ws.next_layer(), asio::buffer(stream));
    auto result = peer.wait_for(
        [&](const json& line) {
          return line.value("event", "") == "runner.result" && line["args"][0].value("task_id", "") == task;
        },
        std::chrono::minutes(10), from);
    const double secs = seconds_since(start);
    if (!result) return std::nullopt;
    work.events = (*result)["n"].get<long>() - before;
    work.result_b64 = b64_length(*result);
    return secs;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ceiling: %s\n", e.what());
    return std::nullopt;
  }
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

double print_side(const char* label, const std::vector<double>& rounds, const Work& work, double mb) {
  const double s = hx::bench::print_rounds(label, rounds, "s", 3);
  if (work.events > 0) {
    std::printf("  %-40s %.1f MB/s (%ld events: progress chunks + result; result b64 %zu bytes)\n", "",
                mb / s, work.events, work.result_b64);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  namespace asio = boost::asio;
  if (argc > 1) kBytes = std::stoul(argv[1]) * 1024 * 1024;
  const bool ours_only = argc > 2 && std::string_view(argv[2]) == "ours";
  hx::bench::Machine machine("runner_proc " + std::to_string(kBytes / (1024 * 1024)) + " MB");
  // Text lines, as commands print them: NUL bytes would measure JSON's \u0000 escapes of the
  // final result instead of the output's way to the peer.
  kCommand =
      "yes 'the quick brown fox jumps over the lazy dog 0123456789' | head -c " + std::to_string(kBytes);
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
  auto id =
      asio::co_spawn(pool, hx::runner::runner_connect(state, args, [](auto&, auto&) {}), asio::use_future)
          .get();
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

  Work ours, node, top;
  int round = 0;
  auto ours_side = [&]() {
    return carry(peer, *ours_socket, "ours" + std::to_string(round), ours, std::chrono::minutes(10));
  };
  if (ours_only) {
    auto secs = ours_side();
    if (secs) std::printf("ours alone: %.3f s for %zu bytes\n", *secs, kBytes);
    ::kill(node_pid, SIGTERM);
    ::waitpid(node_pid, nullptr, 0);
    return secs ? 0 : 1;
  }
  // Encoded only here: a profile of our runner alone would otherwise count this work too.
  const std::string ceiling_task = "ceiling";
  std::vector<std::string> chunks;
  (void)pipe_seconds(&chunks);
  const std::string stream = ceiling_stream(chunks, ceiling_task);
  chunks.clear();
  chunks.shrink_to_fit();
  auto rounds = hx::bench::alternate({[&]() -> std::optional<double> { return pipe_seconds(); }, ours_side,
                                      [&]() {
                                        return carry(peer, *node_socket, "node" + std::to_string(round), node,
                                                     std::chrono::minutes(10));
                                      },
                                      [&]() {
                                        auto secs = ceiling(peer, stream, ceiling_task, top);
                                        ++round;
                                        return secs;
                                      }},
                                     kRounds, machine);
  ::kill(node_pid, SIGTERM);
  int status = 0;
  ::waitpid(node_pid, &status, 0);
  if (!rounds) {
    std::fprintf(stderr, "a round failed\n");
    return 1;
  }
  const double mb = static_cast<double>(kBytes) / (1024.0 * 1024.0);
  std::printf("runner_proc: %zu bytes of command output (%s), %d rounds taking turns\n", kBytes,
              kCommand.c_str(), kRounds);
  print_side("straight from a pipe (the limit):", (*rounds)[0], Work{}, mb);
  const double o = print_side("our runner, chunks to the peer:", (*rounds)[1], ours, mb);
  const double n = print_side("Node runner, chunks to the peer:", (*rounds)[2], node, mb);
  const double c = print_side("ceiling, same frames written at once:", (*rounds)[3], top, mb);
  std::printf("  ratio ours / Node runner: %.2f (goal <= %.1f)%s\n", o / n, kGoal,
              o / n <= kGoal ? "" : "  MISSED");
  std::printf("  ratio ours / ceiling:     %.2f (goal <= %.1f)%s\n", o / c, kCeilingGoal,
              o / c <= kCeilingGoal ? "" : "  MISSED");
  hx::bench::print_ratios("ours / Node runner", (*rounds)[1], (*rounds)[2]);
  hx::bench::print_ratios("ours / ceiling", (*rounds)[1], (*rounds)[3]);
  state->connected = false;
  pool.stop();
  pool.join();
  return 0;
}
