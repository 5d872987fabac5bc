// Results survive a service that acknowledges only some of them and drops the connection at
// random moments: every result reaches the service at least once, and none is lost while it
// waits in the outbox. Each drop waits for the reconnection that followed the previous one, so
// every drop cuts a live connection while results keep coming.
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "runner/page_commands.h"
#include "runner/core/fixture.h"
#include "runner/results.h"

namespace hx::runner {
namespace {

using nlohmann::json;
using test::ConnectedRunner;
using namespace std::chrono_literals;

class Reliability : public ConnectedRunner {};

std::multiset<std::string> result_ids(const hx::test::Peer& peer, std::size_t from = 0) {
  std::multiset<std::string> ids;
  for (const auto& e : peer.events("runner.result", from))
    ids.insert(e["args"][0]["task_id"].get<std::string>());
  return ids;
}

TEST_F(Reliability, EveryResultArrivesDespiteDropsAndMissingAcks) {
  constexpr int kResults = 200;
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  ASSERT_TRUE(connect());

  const char* hows[] = {"disconnect", "transport", "kill"};
  constexpr int kMinLiveDrops = 10;
  const auto drop_gap = [&] { return 10 + static_cast<int>(rng() % 9); };  // >= 11 drops
  std::set<std::string> acked;
  std::set<std::string> seen;
  int drops = 0, live_drops = 0;
  int next_drop = drop_gap();
  std::size_t since_drop = 0;  // peer reports from the last drop on
  std::size_t scanned = 0;
  for (int i = 0; i < kResults; ++i) {
    const std::string id = "r" + std::to_string(i);
    rt.run(send_result(state, link(), task_result(id, std::string(rng() % 2000, 'o'), "", i)));
    if (--next_drop == 0) {
      ASSERT_TRUE(peer->wait_type("connection", 30s, since_drop))
          << "the runner did not connect again after drop " << drops;
      since_drop = peer->mark();
      const auto done = peer->drop("", hows[rng() % 3]);
      ++drops;
      if (done && done->value("count", 0) > 0) ++live_drops;
      next_drop = drop_gap();
    }
    // Acknowledge about half of what arrived; an ack sent while we are away is lost too.
    auto lines = peer->lines(scanned);
    scanned += lines.size();
    for (const auto& l : lines) {
      if (l.value("event", "") != "runner.result") continue;
      const std::string got = l["args"][0]["task_id"];
      seen.insert(got);
      if (!acked.contains(got) && rng() % 2 == 0) {
        peer->emit("runner.result_ack", json::array({{{"task_id", got}}}));
        acked.insert(got);
      }
    }
  }

  // One last reconnection re-sends everything still waiting.
  ASSERT_TRUE(test::eventually([&] { return runner_status(*state); }));
  const std::size_t mark = peer->mark();
  peer->drop("", "transport");
  ++drops;
  ASSERT_TRUE(peer->wait_event("runner.register", 15s, mark));
  const auto waiting = rt.run(state->outbox.copy()).entries();
  for (const auto& [id, value] : waiting) {
    EXPECT_TRUE(peer->wait_for(
        [&](const json& e) {
          return e.value("event", "") == "runner.result" && e["args"][0]["task_id"] == id;
        },
        15s, mark))
        << id << " waits in the outbox but was not sent again";
  }

  const auto all = result_ids(*peer);
  int lost = 0;
  for (int i = 0; i < kResults; ++i) {
    if (!all.contains("r" + std::to_string(i))) ++lost;
  }
  // Only acknowledged results left the outbox.
  for (int i = 0; i < kResults; ++i) {
    const std::string id = "r" + std::to_string(i);
    const bool in_outbox =
        std::any_of(waiting.begin(), waiting.end(), [&](auto& e) { return e.first == id; });
    if (!in_outbox) {
      EXPECT_TRUE(acked.contains(id)) << id << " left the outbox without an ack";
    }
  }
  const std::size_t distinct = std::set<std::string>(all.begin(), all.end()).size();
  std::printf("reliability: results=%d sent=%zu re-sent=%zu acked=%zu drops=%d live=%d lost=%d\n", kResults,
              distinct, all.size() - distinct, acked.size(), drops, live_drops, lost);
  EXPECT_EQ(lost, 0);
  EXPECT_GE(live_drops, kMinLiveDrops);
}

}  // namespace
}  // namespace hx::runner
