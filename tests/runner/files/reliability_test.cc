// 1000 read_file tasks while the peer drops the connection at random moments. The peer acts
// as the service does: it acknowledges every result and, after each reconnection, emits again
// every task whose result it has not seen (an emit to a disconnected client is lost). Each
// drop waits for the reconnection that followed the previous one, so every drop cuts a live
// connection while tasks keep arriving.
#include <cstdio>
#include <random>
#include <set>
#include <unordered_map>

#include <gtest/gtest.h>

#include "runner/files/files_fixture.h"
#include "runner/proc/proc_fixture.h"

namespace hx::runner::test {
namespace {

namespace fs = std::filesystem;

constexpr int kTasks = 1000;
constexpr int kFiles = 10;
constexpr int kMaxDropGap = 90;  // at least kTasks / kMaxDropGap drops
constexpr int kMinLiveDrops = 10;

class ReadFileReliability : public ProcTest {};

TEST_F(ReadFileReliability, EveryTaskGetsItsResultAcrossRandomDrops) {
  const auto project = home.path() / "proj";
  for (int i = 0; i < kFiles; ++i)
    put_file(project, "f" + std::to_string(i), "line " + std::to_string(i) + "\n");
  set_root(project);
  peer->config(
      {{"rules", json::array({{{"on", "runner.result"},
                               {"emit", "runner.result_ack"},
                               {"args", json::array({{{"task_id", {{"$from", "0.task_id"}}}}})}}})}});

  const unsigned seed = std::random_device{}();
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> drop_gap(20, kMaxDropGap);
  const char* hows[] = {"disconnect", "transport", "kill"};

  auto request = [&](int i) {
    return json{{"task_id", "t" + std::to_string(i)}, {"path", "f" + std::to_string(i % kFiles)}};
  };
  std::unordered_map<std::string, int> results_per_task;
  std::size_t scanned = 0;  // peer reports already looked at
  std::size_t connections_seen = 0;
  int emitted = 0, re_emitted = 0, drops = 0, live_drops = 0, wrong = 0;
  std::size_t since_drop = 0;  // peer reports from the last drop on (0: the first connection)

  // Reads new reports: results, and whether the runner has connected again since last time.
  auto scan = [&]() {
    bool reconnected = false;
    const auto lines = peer->lines(scanned);
    scanned += lines.size();
    for (const auto& line : lines) {
      const auto type = line.value("type", "");
      if (type == "connection") {
        reconnected = ++connections_seen > 1 || reconnected;
      } else if (type == "event" && line.value("event", "") == "runner.result") {
        const auto result = decode_result(line);
        const std::string id = result.value("task_id", "");
        const int i = std::stoi(id.substr(1));
        if (result.value("stdout", "") != "     1\tline " + std::to_string(i % kFiles) + "\n") ++wrong;
        ++results_per_task[id];
      }
    }
    return reconnected;
  };
  auto re_emit_missing = [&]() {
    for (int i = 0; i < emitted; ++i) {
      if (!results_per_task.count("t" + std::to_string(i))) {
        peer->emit("runner.read_file", json::array({request(i)}));
        ++re_emitted;
      }
    }
  };

  int next_drop = drop_gap(gen);
  for (; emitted < kTasks;) {
    peer->emit("runner.read_file", json::array({request(emitted)}));
    ++emitted;
    if (--next_drop == 0) {
      ASSERT_TRUE(peer->wait_type("connection", 30s, since_drop))
          << "the runner did not connect again after drop " << drops;
      since_drop = peer->mark();
      const auto done = peer->drop("", hows[gen() % 3]);
      ++drops;
      if (done && done->value("count", 0) > 0) ++live_drops;
      next_drop = drop_gap(gen);
    }
    if (scan()) re_emit_missing();
  }
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (results_per_task.size() < static_cast<std::size_t>(kTasks) &&
         std::chrono::steady_clock::now() < deadline) {
    peer->wait_for([](const json&) { return true; }, 200ms, peer->mark());
    if (scan()) re_emit_missing();
  }

  int resent = 0;
  for (const auto& [id, n] : results_per_task) resent += n - 1;
  const int lost = kTasks - static_cast<int>(results_per_task.size());
  std::printf(
      "read_file reliability (seed %u): tasks %d, drops %d (of live connections %d), results "
      "re-sent by the runner %d, tasks re-emitted by the peer %d, lost %d\n",
      seed, kTasks, drops, live_drops, resent, re_emitted, lost);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(wrong, 0);
  EXPECT_GE(live_drops, kMinLiveDrops);
}

}  // namespace
}  // namespace hx::runner::test
