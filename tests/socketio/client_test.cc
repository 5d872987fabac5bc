// The socket.io client against the real socket.io 4.8 server of tests/peer.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "peer/peer.h"
#include "platform/base64.h"
#include "socketio/client.h"
#include "socketio/packet.h"

namespace hx::sio {
namespace {

using namespace std::chrono_literals;
using hx::test::Peer;
using Clock = std::chrono::steady_clock;

// Upper bound for each wait on the journal, the peer and run(), so a broken client fails a test
// instead of hanging it.
constexpr auto kWait = 15s;
// The size the runner's results and uploads reach as base64.
constexpr std::size_t kBigEventBytes = 28u * 1024 * 1024;

// What the client's handlers saw, in order, with a condition to wait on.
class Journal {
 public:
  // Appends the name, args and arrival time together under the lock, so nth() finds them at the
  // same index. Waiters are woken after the lock is released.
  void add(std::string entry, json args = json()) {
    {
      std::lock_guard lock(mu_);
      entries_.push_back(std::move(entry));
      args_.push_back(std::move(args));
      times_.push_back(Clock::now());
    }
    cv_.notify_all();
  }
  std::size_t count(const std::string& entry) const {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(std::count(entries_.begin(), entries_.end(), entry));
  }
  // Returns false if fewer than n entries with this name exist when the timeout ends. The
  // predicate is rechecked after every add, so a spurious wakeup does no harm.
  bool wait_count(const std::string& entry, std::size_t n, std::chrono::milliseconds timeout = kWait) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      return static_cast<std::size_t>(std::count(entries_.begin(), entries_.end(), entry)) >= n;
    });
  }
  // Returns a copy, so a caller can compare it while handlers keep adding.
  std::vector<std::string> entries() const {
    std::lock_guard lock(mu_);
    return entries_;
  }
  // Arguments and time of the n-th (0-based) entry with this name.
  std::optional<std::pair<json, Clock::time_point>> nth(const std::string& entry, std::size_t n) const {
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      // n counts down over matching entries only: with n = 2, the third entry with this name is
      // returned.
      if (entries_[i] == entry && n-- == 0) return std::make_pair(args_[i], times_[i]);
    }
    return std::nullopt;
  }

 private:
  // Mutable so the const readers can lock it.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> entries_;
  std::vector<json> args_;
  std::vector<Clock::time_point> times_;
};

// Runs each client on a four-thread pool. Handlers record into journal_, and the peer logs what
// the server saw, so each test checks both sides.
class SocketioClient : public ::testing::Test {
 protected:
  // Declared first so it outlives every client.
  boost::asio::thread_pool pool_{4};
  Journal journal_;

  // The auth object matches what the handshake test's peer requires.
  Options options_for(const Peer& peer, std::string scheme = "http") {
    Options o;
    o.url = peer.url(scheme);
    o.auth = json{{"token", "tok-1"}, {"userId", "user-1"}};
    return o;
  }

  // Short back-off for tests that reconnect often or check that nothing reconnects.
  Options quick_options_for(const Peer& peer) {
    Options o = options_for(peer);
    o.reconnect_delay = 50ms;
    o.reconnect_delay_max = 200ms;
    return o;
  }

  // A client whose connect and close notices and every event named in `events` land in
  // the journal (events as "event:<name>" with their args; binary ones as "binary:<name>").
  Client make(Options o, std::vector<std::string> events = {}) {
    Client c = Client::create(pool_.get_executor(), std::move(o));
    c.on_connect([this](Client) -> boost::asio::awaitable<void> {
      journal_.add("connect");
      co_return;
    });
    c.on_close([this](Client) -> boost::asio::awaitable<void> {
      journal_.add("close");
      co_return;
    });
    for (const auto& e : events) {
      c.on(e, [this, e](Payload p, Client) -> boost::asio::awaitable<void> {
        journal_.add(p.binary ? "binary:" + e : "event:" + e, p.args);
        co_return;
      });
    }
    return c;
  }

  // Spawns the coroutine on the pool and waits up to timeout. On a timeout it returns nullopt and
  // the coroutine keeps running. Otherwise get() returns its value or rethrows its exception.
  template <class T>
  std::optional<T> run(boost::asio::awaitable<T> aw, std::chrono::milliseconds timeout = kWait) {
    auto fut = boost::asio::co_spawn(pool_, std::move(aw), boost::asio::use_future);
    if (fut.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return fut.get();
  }

  // Turns a connect that never finishes into an error, so tests can use has_value alone.
  Result<void> connect(Client& c) {
    auto r = run(c.connect());
    if (!r) return fail("connect did not finish");
    return *r;
  }

  Result<void> emit(Client& c, std::string event, json data) {
    auto r = run(c.emit(std::move(event), std::move(data)));
    if (!r) return fail("emit did not finish");
    return *r;
  }

  // A "hold" handler that keeps the delivery queue waiting until `released` is ready.
  void hold_until(Client& c, std::shared_future<void> released) {
    c.on("hold", [this, released](Payload, Client) -> boost::asio::awaitable<void> {
      journal_.add("hold");
      auto ex = co_await boost::asio::this_coro::executor;
      boost::asio::steady_timer t(ex);
      while (released.wait_for(0s) != std::future_status::ready) {
        t.expires_after(10ms);
        co_await t.async_wait(boost::asio::use_awaitable);
      }
    });
  }

  static bool is(const json& j, const char* type) { return j.value("type", "") == type; }
  // A predicate on the "type" field of the peer's log lines, for the peer's count and wait_count.
  static auto type_is(const char* type) {
    return [type](const json& j) { return j.value("type", "") == type; };
  }
};

// An emit before connect fails with "not connected". The URL's query reaches the server next to
// EIO=4 over the websocket transport, and the event arrives on the same socket id as the
// connection.
TEST_F(SocketioClient, HandshakeCarriesTheAuthObjectAndTheQuery) {
  Peer peer({{"auth", {{"token", "tok-1"}, {"userId", "user-1"}}}});
  ASSERT_TRUE(peer.ok()) << peer.error();
  auto o = options_for(peer);
  o.url = "ws://127.0.0.1:" + std::to_string(peer.port()) + "/?client=desktop";
  Client c = make(o);
  auto early = emit(c, "early", json(1));
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error(), "not connected");

  ASSERT_TRUE(connect(c).has_value());
  EXPECT_TRUE(c.connected());
  auto conn = peer.wait_type("connection");
  ASSERT_TRUE(conn);
  EXPECT_EQ((*conn)["auth"], (json{{"token", "tok-1"}, {"userId", "user-1"}}));
  EXPECT_EQ((*conn)["transport"], "websocket");
  EXPECT_EQ((*conn)["query"]["EIO"], "4");
  EXPECT_EQ((*conn)["query"]["client"], "desktop");
  EXPECT_TRUE(journal_.wait_count("connect", 1));

  json reg = {{"runner_id", "runner-1"}, {"name", "box"}, {"platform", "windows"}};
  ASSERT_TRUE(emit(c, "runner.register", reg).has_value());
  auto ev = peer.wait_event("runner.register");
  ASSERT_TRUE(ev);
  EXPECT_EQ((*ev)["args"], json::array({reg}));
  EXPECT_EQ((*ev)["id"], (*conn)["id"]);
  EXPECT_EQ(journal_.count("close"), 0u);
  c.disconnect();
}

// A refusal on the first connect returns the server's message and ends the attempt. Contrast the
// reconnect case below, where refusals are retried.
TEST_F(SocketioClient, RefusedAuthGivesTheServersMessageAndNoRetry) {
  Peer peer({{"auth", {{"token", "right"}}}, {"refuse", "invalid token for runner"}});
  ASSERT_TRUE(peer.ok()) << peer.error();
  auto o = quick_options_for(peer);
  Client c = make(o);
  auto r = connect(c);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "invalid token for runner");
  EXPECT_FALSE(c.connected());
  // The first refusal is awaited before looking for a second, so the negative wait starts after
  // the attempt.
  ASSERT_TRUE(peer.wait_type("refused"));
  // Ten back-off periods pass without a second attempt.
  EXPECT_FALSE(peer.wait_count(type_is("refused"), 2, 1000ms));
  EXPECT_EQ(journal_.count("connect"), 0u);
}

// A port just released by a stopped peer gives "cannot connect". An ftp URL is rejected as
// "invalid address" without a network attempt.
TEST_F(SocketioClient, UnreachableAddressFails) {
  // A port that was just free: bind a peer, stop it, then connect.
  std::uint16_t port;
  {
    Peer peer;
    ASSERT_TRUE(peer.ok()) << peer.error();
    port = peer.port();
  }
  Options o;
  o.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  Client c = make(o);
  auto r = connect(c);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("cannot connect"), std::string::npos) << r.error();
  Options bad;
  bad.url = "ftp://127.0.0.1/";
  Client b = make(bad);
  auto rb = connect(b);
  ASSERT_FALSE(rb.has_value());
  EXPECT_NE(rb.error().find("invalid address"), std::string::npos) << rb.error();
}

// The peer drops us in each of the ways a server can; the client comes back after the
// first back-off delay (2000 ms plus at most a quarter).
class SocketioDrop : public SocketioClient, public ::testing::WithParamInterface<const char*> {};

// mark() sets a point in the peer's log, so the wait_type below looks only at connections after
// the drop. The delay is measured from the drop to the new connection.
TEST_P(SocketioDrop, ReconnectsWithinThePolicy) {
  Peer peer;
  ASSERT_TRUE(peer.ok()) << peer.error();
  Client c = make(options_for(peer));
  ASSERT_TRUE(connect(c).has_value());
  ASSERT_TRUE(journal_.wait_count("connect", 1));
  ASSERT_TRUE(peer.wait_type("connection"));
  auto m = peer.mark();
  auto dropped_at = Clock::now();
  ASSERT_TRUE(peer.drop("", GetParam()));
  ASSERT_TRUE(journal_.wait_count("close", 1));
  auto again = peer.wait_type("connection", kWait, m);
  ASSERT_TRUE(again);
  auto delay = Clock::now() - dropped_at;
  EXPECT_GE(delay, 2000ms);
  EXPECT_LT(delay, 2500ms + 1500ms);  // the policy's 2500 ms plus scheduling slack
  ASSERT_TRUE(journal_.wait_count("connect", 2));
  EXPECT_EQ(journal_.count("close"), 1u);
  // Whichever way the link drops, close is reported exactly once, between the two connect notices.
  EXPECT_EQ(journal_.entries(), (std::vector<std::string>{"connect", "close", "connect"}));
  EXPECT_TRUE(c.connected());
  ASSERT_TRUE(emit(c, "after", "x").has_value());
  EXPECT_TRUE(peer.wait_event("after"));
  c.disconnect();
}

INSTANTIATE_TEST_SUITE_P(Ways, SocketioDrop, ::testing::Values("disconnect", "transport", "kill"));

// A restart on the same port is followed by a reconnect. A service that refuses after a reconnect
// is retried until config removes the auth requirement, and then the client gets in.
TEST_F(SocketioClient, ReconnectsAfterRestartAndAfterRefusals) {
  Peer peer;
  ASSERT_TRUE(peer.ok()) << peer.error();
  auto o = quick_options_for(peer);
  Client c = make(o);
  ASSERT_TRUE(connect(c).has_value());
  ASSERT_TRUE(peer.wait_type("connection"));
  auto port = peer.port();

  auto m = peer.mark();
  ASSERT_TRUE(peer.restart());
  EXPECT_EQ(peer.port(), port);
  ASSERT_TRUE(peer.wait_type("connection", kWait, m));
  ASSERT_TRUE(journal_.wait_count("connect", 2));
  EXPECT_EQ(journal_.count("close"), 1u);

  // The restarted service refuses for a while: the client keeps trying, then gets in.
  m = peer.mark();
  ASSERT_TRUE(peer.restart({{"auth", {{"token", "other"}}}}));
  ASSERT_TRUE(peer.wait_count(type_is("refused"), 3, kWait, m));
  EXPECT_FALSE(c.connected());
  // While the link is down, emit fails instead of queueing.
  auto emitted = emit(c, "while.down", 1);
  EXPECT_FALSE(emitted.has_value());
  ASSERT_TRUE(peer.config({{"auth", nullptr}}));
  ASSERT_TRUE(peer.wait_type("connection", kWait, m));
  ASSERT_TRUE(journal_.wait_count("connect", 3));
  EXPECT_EQ(journal_.count("close"), 2u);
  EXPECT_TRUE(c.connected());
  c.disconnect();
}

// A handler that takes 3 s while the server pings every 300 ms and drops a client that
// has not answered within 1.3 s: pongs keep flowing while the handler runs. (The margin
// keeps a loaded machine from failing the test; a reader that waited would miss 3 s.)
class SocketioSlowHandler : public SocketioClient, public ::testing::WithParamInterface<bool> {};

// The parameter picks a handler that sleeps its thread (true) or awaits a timer (false). In both
// cases "after" is delivered only once "slow" ends, while the link answers pings and is never
// dropped or reconnected.
TEST_P(SocketioSlowHandler, LinkSurvivesPingTimeout) {
  bool blocking = GetParam();
  Peer peer({{"pingInterval", 300}, {"pingTimeout", 1000}});
  ASSERT_TRUE(peer.ok()) << peer.error();
  Client c = make(options_for(peer), {"after"});
  c.on("slow", [this, blocking](Payload, Client) -> boost::asio::awaitable<void> {
    journal_.add("slow.start");
    if (blocking) {
      std::this_thread::sleep_for(3s);  // holds one pool thread, as a careless handler would
    } else {
      boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 3s);
      co_await t.async_wait(boost::asio::use_awaitable);
    }
    journal_.add("slow.end");
  });
  ASSERT_TRUE(connect(c).has_value());
  ASSERT_TRUE(peer.emit("slow", json::array({1})));
  ASSERT_TRUE(peer.emit("after", json::array({2})));
  ASSERT_TRUE(journal_.wait_count("event:after", 1));
  EXPECT_EQ(journal_.entries(),
            (std::vector<std::string>{"connect", "slow.start", "slow.end", "event:after"}));
  EXPECT_TRUE(c.connected());
  EXPECT_EQ(peer.count(type_is("disconnect")), 0u);
  EXPECT_EQ(peer.count(type_is("connection")), 1u);
  c.disconnect();
}

INSTANTIATE_TEST_SUITE_P(AsyncAndBlocking, SocketioSlowHandler, ::testing::Bool());

// With a 200 ms interval and a 200 ms timeout, the client ends the link when no ping comes in
// time. It then reconnects by itself, and the peer sees a second connection.
TEST_F(SocketioClient, SilentServerIsDetectedByThePingDeadline) {
  Peer peer({{"pingInterval", 200}, {"pingTimeout", 200}});
  ASSERT_TRUE(peer.ok()) << peer.error();
  auto o = quick_options_for(peer);
  Client c = make(o);
  ASSERT_TRUE(connect(c).has_value());
  // The peer freezes for 1.5 s with its socket open; 400 ms without a ping ends the link.
  peer.send(json{{"cmd", "pause"}, {"ms", 1500}});
  ASSERT_TRUE(journal_.wait_count("close", 1, 5000ms));
  ASSERT_TRUE(journal_.wait_count("connect", 2));
  ASSERT_TRUE(peer.wait_count(type_is("connection"), 2));
  c.disconnect();
}

// The same seed gives the same text, so a failing run can be repeated.
std::string big_text(std::size_t n, unsigned seed) {
  // Mostly plain characters, with quotes, backslashes, control and multi-byte characters
  // so that escaping on both sides is exercised.
  static const std::string kAlphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/=\"\\\n\t";
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(n);
  while (s.size() < n) {
    auto r = rng();
    if (r % 997 == 0) {
      s += "\xC3\xA9";  // é
    } else {
      s += kAlphabet[r % kAlphabet.size()];
    }
  }
  // A trailing two-byte character may push the string one byte past n, or end at n split after its
  // first byte. Either way the byte at n - 1 is 0xC3, and cutting to n - 1 keeps the text valid
  // UTF-8; otherwise it ends at exactly n.
  s.resize(n - (n > 0 && static_cast<unsigned char>(s[n - 1]) == 0xC3 ? 1 : 0));
  return s;
}

// About 28 MiB each way, with 120 s waits. With summarize set, the peer logs the upload as its
// length and SHA-256 instead of echoing it, and the link must stay on its one connection.
TEST_F(SocketioClient, BigEventsBothWaysAreByteExact) {
  Peer peer({{"summarize", 4096}});
  ASSERT_TRUE(peer.ok()) << peer.error();
  Client c = make(options_for(peer), {"big"});
  ASSERT_TRUE(connect(c).has_value());

  std::string down = big_text(kBigEventBytes, 1);
  ASSERT_TRUE(peer.emit("big", json::array({json{{"task_id", "t-down"}, {"b64", down}}})));
  ASSERT_TRUE(journal_.wait_count("event:big", 1, 120s));
  auto got = journal_.nth("event:big", 0);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->first.size(), 1u);
  EXPECT_EQ(got->first[0]["task_id"], "t-down");
  const auto& received = got->first[0]["b64"].get_ref<const std::string&>();
  EXPECT_EQ(received.size(), down.size());
  // EXPECT_TRUE on == keeps a mismatch from printing 28 MiB of text.
  EXPECT_TRUE(received == down);

  std::string up = big_text(kBigEventBytes, 2);
  auto sent = run(c.emit("runner.result", json{{"task_id", "t-up"}, {"b64", up}}), 120s);
  ASSERT_TRUE(sent && sent->has_value());
  auto ev = peer.wait_event("runner.result", 120s);
  ASSERT_TRUE(ev);
  const auto& summary = (*ev)["args"][0]["b64"]["$string"];
  EXPECT_EQ((*ev)["args"][0]["task_id"], "t-up");
  EXPECT_EQ(summary["length"], up.size());
  EXPECT_EQ(summary["sha256"], hx::test::sha256_hex(up));
  EXPECT_TRUE(c.connected());
  EXPECT_EQ(peer.count(type_is("connection")), 1u);
  c.disconnect();
}

// Binary events reach their handlers with their attachments taken out. "bin" arrives with empty
// args, and the plain event after two binary ones is not taken as an attachment.
TEST_F(SocketioClient, BinaryEventIsConsumedAndTheNextOneArrives) {
  Peer peer;
  ASSERT_TRUE(peer.ok()) << peer.error();
  Client c = make(options_for(peer), {"bin", "bin2", "plain"});
  ASSERT_TRUE(connect(c).has_value());
  std::string raw = "\x00\x01\x02\xff binary";
  ASSERT_TRUE(peer.emit("bin", json::array({{{"$binary", hx::base64_encode(raw)}}, 7})));
  // Two attachments in one event.
  ASSERT_TRUE(peer.emit("bin2", json::array({{{"$binary", "AAE="}}, {{"$binary", "AgM="}}})));
  ASSERT_TRUE(peer.emit("plain", json::array({{{"x", 1}}})));
  ASSERT_TRUE(journal_.wait_count("event:plain", 1));
  EXPECT_EQ(journal_.entries(),
            (std::vector<std::string>{"connect", "binary:bin", "binary:bin2", "event:plain"}));
  EXPECT_EQ(journal_.nth("binary:bin", 0)->first, json::array());
  EXPECT_EQ(journal_.nth("event:plain", 0)->first, json::parse(R"([{"x":1}])"));
  c.disconnect();
}

// Thirty events whose handler n waits 30 - n ms. If handlers overlapped, later events would finish
// first and reorder the journal, and overlap would count each handler that starts while another
// runs.
TEST_F(SocketioClient, HandlersRunOneAtATimeInArrivalOrder) {
  Peer peer;
  ASSERT_TRUE(peer.ok()) << peer.error();
  Client c = make(options_for(peer));
  std::atomic<int> running{0};
  std::atomic<int> overlap{0};
  constexpr int kEvents = 30;
  c.on("task", [&](Payload p, Client) -> boost::asio::awaitable<void> {
    if (running.fetch_add(1) != 0) overlap++;
    int n = p.args.at(0).get<int>();
    // Earlier events wait longer, so any overlap would reorder the journal.
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor,
                                std::chrono::milliseconds(kEvents - n));
    co_await t.async_wait(boost::asio::use_awaitable);
    // Before the journal entry: the test may end as soon as the last one is written.
    running.fetch_sub(1);
    journal_.add("task:" + std::to_string(n));
  });
  ASSERT_TRUE(connect(c).has_value());
  for (int i = 0; i < kEvents; ++i) peer.send(json{{"cmd", "emit"}, {"event", "task"}, {"args", {i}}});
  ASSERT_TRUE(journal_.wait_count("task:" + std::to_string(kEvents - 1), 1));
  std::vector<std::string> want{"connect"};
  for (int i = 0; i < kEvents; ++i) want.push_back("task:" + std::to_string(i));
  EXPECT_EQ(journal_.entries(), want);
  EXPECT_EQ(overlap.load(), 0);
  c.disconnect();
}

// Client handles share one connection. A disconnect through any copy is final: the server logs the
// client's own disconnect, emit fails, a second disconnect does nothing, connect fails, and close
// is reported once.
TEST_F(SocketioClient, UserDisconnectIsFinal) {
  Peer peer;
  ASSERT_TRUE(peer.ok()) << peer.error();
  auto o = quick_options_for(peer);
  Client c = make(o);
  ASSERT_TRUE(connect(c).has_value());
  ASSERT_TRUE(journal_.wait_count("connect", 1));
  Client copy = c;  // any handle ends the client
  copy.disconnect();
  EXPECT_FALSE(c.connected());
  auto gone = peer.wait_type("disconnect");
  ASSERT_TRUE(gone);
  EXPECT_EQ((*gone)["reason"], "client namespace disconnect");
  ASSERT_TRUE(journal_.wait_count("close", 1));
  // Twenty back-off periods pass without a new connection.
  EXPECT_FALSE(peer.wait_count(type_is("connection"), 2, 1000ms));
  auto e = emit(c, "after", 1);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error(), "not connected");
  c.disconnect();  // twice is harmless
  auto again = connect(c);
  EXPECT_FALSE(again.has_value());
  EXPECT_EQ(journal_.count("close"), 1u);
}

// Destroying the last handle closes the connection without a call to disconnect.
TEST_F(SocketioClient, DroppingTheLastHandleEndsTheConnection) {
  Peer peer;
  ASSERT_TRUE(peer.ok()) << peer.error();
  {
    Client c = make(options_for(peer));
    ASSERT_TRUE(connect(c).has_value());
    ASSERT_TRUE(peer.wait_type("connection"));
  }
  EXPECT_TRUE(peer.wait_type("disconnect"));
}

// Each malformed frame, frame for another namespace, or stray binary frame is dropped on its own.
// The later "ok" still arrives, no "x" handler runs, and the link is neither closed nor
// reconnected.
TEST_F(SocketioClient, BadInputIsSkippedWithoutLosingTheLink) {
  Peer peer;
  ASSERT_TRUE(peer.ok()) << peer.error();
  Client c = make(options_for(peer), {"ok", "x"});
  ASSERT_TRUE(connect(c).has_value());
  const json bad_frames = json::array({"9junk", "", "4", "47", "4x", "42not json", "42[1,2]", "42{}",
                                       "42/other,[\"x\",1]", "45[\"x\"]", "42[\"x\",", "43", "4212"});
  for (const auto& f : bad_frames) peer.send(json{{"cmd", "raw"}, {"frame", f}});
  // A binary frame with no binary packet before it, then a binary packet for another
  // namespace whose attachment never comes before the next packet.
  peer.send(json{{"cmd", "raw"}, {"binary", "AAEC"}});
  peer.send(json{{"cmd", "raw"}, {"data", "51-/other,[\"x\",{\"_placeholder\":true,\"num\":0}]"}});
  ASSERT_TRUE(peer.emit("ok", json::array({1})));
  ASSERT_TRUE(journal_.wait_count("event:ok", 1));
  EXPECT_EQ(journal_.count("event:x"), 0u);
  EXPECT_EQ(journal_.count("binary:x"), 0u);
  EXPECT_TRUE(c.connected());
  EXPECT_EQ(journal_.count("close"), 0u);
  EXPECT_EQ(peer.count(type_is("connection")), 1u);
  c.disconnect();
}

// "hold" blocks delivery, so the fill events wait in a 4096-byte queue. When one no longer fits,
// the client drops the connection, delivers what was queued once released, and reconnects.
TEST_F(SocketioClient, QueueOverflowClosesAndReconnects) {
  Peer peer;
  ASSERT_TRUE(peer.ok()) << peer.error();
  auto o = quick_options_for(peer);
  o.max_queued_bytes = 4096;
  Client c = make(o, {"fill"});
  std::promise<void> release;
  hold_until(c, release.get_future().share());
  ASSERT_TRUE(connect(c).has_value());
  ASSERT_TRUE(peer.emit("hold", json::array()));
  ASSERT_TRUE(journal_.wait_count("hold", 1));
  std::string chunk(1500, 'q');
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(peer.emit("fill", json::array({chunk})));
  // The third 1.5 kB event does not fit in 4 kB: the client gives up this connection.
  ASSERT_TRUE(peer.wait_type("disconnect"));
  release.set_value();
  ASSERT_TRUE(journal_.wait_count("close", 1));
  ASSERT_TRUE(journal_.wait_count("connect", 2));
  // Only the two events queued before the overflow were delivered.
  EXPECT_EQ(journal_.count("event:fill"), 2u);
  c.disconnect();
}

TEST_F(SocketioClient, QueueBoundCountsTheMemoryOfTinyEvents) {
  Peer peer;
  ASSERT_TRUE(peer.ok()) << peer.error();
  auto o = quick_options_for(peer);
  // 20,000 events of 24 bytes of text fit in 1 MiB by their length (480 kB), not by what
  // they hold while they wait (an entry and a heap block each: about 1.8 MB).
  o.max_queued_bytes = 1u << 20;
  Client c = make(o, {"tiny"});
  std::promise<void> release;
  hold_until(c, release.get_future().share());
  ASSERT_TRUE(connect(c).has_value());
  ASSERT_TRUE(peer.emit("hold", json::array()));
  ASSERT_TRUE(journal_.wait_count("hold", 1));
  ASSERT_TRUE(peer.command(json{
      {"cmd", "emit"}, {"event", "tiny"}, {"args", json::array({"abcdefghijklmnop"})}, {"repeat", 20000}}));
  ASSERT_TRUE(peer.wait_type("disconnect"));
  release.set_value();
  ASSERT_TRUE(journal_.wait_count("close", 1));
  ASSERT_TRUE(journal_.wait_count("connect", 2));
  // Fewer than 20,000 deliveries shows that some events were refused by the queue bound.
  EXPECT_LT(journal_.count("event:tiny"), 20000u);
  c.disconnect();
}

// The bound holds what waits, not what has passed: events handed to their handler one by
// one, many times the bound in all, keep the connection.
TEST_F(SocketioClient, QueueBoundReleasesWhatHandlersHaveTaken) {
  // Each event is awaited before the next is sent, so at most one waits in the queue.
  Peer peer;
  ASSERT_TRUE(peer.ok()) << peer.error();
  auto o = quick_options_for(peer);
  o.max_queued_bytes = 4096;
  Client c = make(o, {"fill"});
  ASSERT_TRUE(connect(c).has_value());
  const std::string chunk(1500, 'q');
  constexpr std::size_t kEvents = 40;  // 60 kB through a 4 kB bound
  for (std::size_t i = 1; i <= kEvents; ++i) {
    ASSERT_TRUE(peer.emit("fill", json::array({chunk})));
    ASSERT_TRUE(journal_.wait_count("event:fill", i)) << "event " << i;
  }
  EXPECT_TRUE(c.connected());
  EXPECT_EQ(journal_.count("close"), 0u);
  EXPECT_EQ(peer.count(type_is("connection")), 1u);
  c.disconnect();
}

// A bound no event fits in still lets every connect and close notice through.
TEST_F(SocketioClient, NoticesAreNeverRefusedByTheQueueBound) {
  Peer peer;
  ASSERT_TRUE(peer.ok()) << peer.error();
  auto o = quick_options_for(peer);
  // A one-byte bound: no event fits, but the connect and close notices still pass.
  o.max_queued_bytes = 1;
  Client c = make(o);
  ASSERT_TRUE(connect(c).has_value());
  ASSERT_TRUE(journal_.wait_count("connect", 1));
  ASSERT_TRUE(peer.wait_type("connection"));
  ASSERT_TRUE(peer.drop("", "transport"));
  ASSERT_TRUE(journal_.wait_count("close", 1));
  ASSERT_TRUE(journal_.wait_count("connect", 2));
  EXPECT_EQ(journal_.entries(), (std::vector<std::string>{"connect", "close", "connect"}));
  c.disconnect();
  // A user disconnect also gives a close notice.
  ASSERT_TRUE(journal_.wait_count("close", 2));
}

// The 2000-value event is skipped under a limit of 1000, while the small event after it is
// delivered and the link stays.
TEST_F(SocketioClient, EventWithTooManyValuesIsSkippedBeforeItIsDecoded) {
  Peer peer;
  ASSERT_TRUE(peer.ok()) << peer.error();
  auto o = options_for(peer);
  o.max_event_values = 1000;
  Client c = make(o, {"many", "few"});
  ASSERT_TRUE(connect(c).has_value());
  ASSERT_TRUE(peer.emit("many", json::array({json(std::vector<int>(2000, 7))})));
  ASSERT_TRUE(peer.emit("few", json::array({json(std::vector<int>(10, 7))})));
  ASSERT_TRUE(journal_.wait_count("event:few", 1));
  EXPECT_EQ(journal_.count("event:many"), 0u);
  EXPECT_TRUE(c.connected());
  c.disconnect();
}

// A name server that never answers: resolve requests are kept, never completed.
struct SilentResolver {
  std::mutex mu;
  std::vector<ResolveDone> pending;
  std::promise<void> asked;
  bool told = false;
  Resolve resolve() {
    return [this](const std::string&, std::uint16_t, ResolveDone done) {
      std::lock_guard lock(mu);
      pending.push_back(std::move(done));
      if (!told) {
        told = true;
        asked.set_value();
      }
    };
  }
};

// The resolver never answers, so only connect_timeout ends the attempt, with "connect timeout"
// after at least one second.
TEST_F(SocketioClient, SilentNameServerIsBoundedByTheConnectTimeout) {
  SilentResolver dns;
  Options o;
  o.url = "http://halvanth-test.invalid:1/";
  o.connect_timeout = 1s;
  o.resolve = dns.resolve();
  Client c = make(o);
  const auto start = Clock::now();
  auto r = connect(c);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("connect timeout"), std::string::npos) << r.error();
  EXPECT_GE(Clock::now() - start, 1s);
}

// A disconnect while resolution is pending ends the attempt with an error. Answering the stored
// request afterwards, with the peer's real address, must not start a connection.
TEST_F(SocketioClient, DisconnectDuringResolutionEndsTheAttemptForGood) {
  Peer peer;
  ASSERT_TRUE(peer.ok()) << peer.error();
  SilentResolver dns;
  Options o = options_for(peer);
  o.resolve = dns.resolve();
  Client c = make(o);
  auto attempt = boost::asio::co_spawn(pool_, c.connect(), boost::asio::use_future);
  ASSERT_EQ(dns.asked.get_future().wait_for(kWait), std::future_status::ready);
  c.disconnect();
  ASSERT_EQ(attempt.wait_for(kWait), std::future_status::ready);
  EXPECT_FALSE(attempt.get().has_value());
  // The answer comes late, with the peer's real address: nothing may connect on it.
  {
    std::lock_guard lock(dns.mu);
    for (auto& done : dns.pending) {
      // An empty error and the peer's loopback address, as if the resolver had succeeded.
      done({}, Addresses{{boost::asio::ip::make_address("127.0.0.1"), peer.port()}});
    }
  }
  // A second client's connection is the sentinel: once the peer reports it, a late
  // handshake of the first would have been reported before it.
  Client sentinel = make(options_for(peer));
  ASSERT_TRUE(connect(sentinel).has_value());
  ASSERT_TRUE(peer.wait_type("connection"));
  EXPECT_EQ(peer.count(type_is("connection")), 1u);
  sentinel.disconnect();
}

// Under the peer's 1000-byte limit, the 2000-byte emit fails alone with "event too large" and the
// peer logs no such event. A 900-byte emit on the same link still goes through.
TEST_F(SocketioClient, EventOverTheServersLimitFailsAloneAndTheLinkStays) {
  Peer peer({{"maxHttpBufferSize", 1000}});
  ASSERT_TRUE(peer.ok()) << peer.error();
  Client c = make(options_for(peer));
  ASSERT_TRUE(connect(c).has_value());
  auto big = emit(c, "too.big", std::string(2000, 'x'));
  ASSERT_FALSE(big.has_value());
  EXPECT_NE(big.error().find("event too large"), std::string::npos) << big.error();
  ASSERT_TRUE(emit(c, "fits", std::string(900, 'x')).has_value());
  ASSERT_TRUE(peer.wait_event("fits"));
  EXPECT_TRUE(c.connected());
  EXPECT_EQ(peer.events("too.big").size(), 0u);
  EXPECT_EQ(journal_.count("close"), 0u);
  c.disconnect();
}

// Frames handed over together go out in their order, before a later emit, or none of them
// does when one is over the server's limit.
TEST_F(SocketioClient, FramesOfOneEmitGoOutInOrderOrNotAtAll) {
  Peer peer({{"maxHttpBufferSize", 1000}});
  ASSERT_TRUE(peer.ok()) << peer.error();
  Client c = make(options_for(peer));
  ASSERT_TRUE(connect(c).has_value());
  // Encodes each value as an event frame named "n" for emit_frames.
  auto frames = [](std::vector<json> values) {
    std::vector<std::string> out;
    for (const auto& v : values) out.push_back(encode_event_frame("n", v));
    return out;
  };
  // The batch with an oversized third frame fails, and its first two frames are not sent.
  auto refused = run(c.emit_frames(frames({1, 2, std::string(2000, 'x')})));
  ASSERT_TRUE(refused);
  ASSERT_FALSE(refused->has_value());
  EXPECT_NE(refused->error().find("event too large"), std::string::npos) << refused->error();
  auto sent = run(c.emit_frames(frames({3, 4, 5})));
  ASSERT_TRUE(sent && sent->has_value());
  ASSERT_TRUE(emit(c, "n", 6).has_value());
  ASSERT_TRUE(peer.wait_count([](const json& l) { return l.value("event", "") == "n"; }, 4));
  std::vector<json> seen;
  for (const auto& line : peer.events("n")) seen.push_back(line["args"][0]);
  // Only the second batch and the later emit arrive, in the order they were handed over.
  EXPECT_EQ(seen, (std::vector<json>{3, 4, 5, 6}));
  EXPECT_TRUE(c.connected());
  c.disconnect();
}

// A handler that throws does not end delivery or the link: the next event still reaches its
// handler.
TEST_F(SocketioClient, ThrowingHandlerDoesNotStopDelivery) {
  Peer peer;
  ASSERT_TRUE(peer.ok()) << peer.error();
  Client c = make(options_for(peer), {"next"});
  c.on("boom", [](Payload, Client) -> boost::asio::awaitable<void> {
    throw std::runtime_error("handler bug");
    co_return;
  });
  ASSERT_TRUE(connect(c).has_value());
  ASSERT_TRUE(peer.emit("boom", json::array()));
  ASSERT_TRUE(peer.emit("next", json::array({1})));
  ASSERT_TRUE(journal_.wait_count("event:next", 1));
  EXPECT_TRUE(c.connected());
  c.disconnect();
}

// The peer's automatic replies, which the runner tests rely on.
TEST_F(SocketioClient, PeerRulesAnswerAsConfigured) {
  // Rules for the peer's automatic replies. "$from" copies a field of the incoming args by path,
  // "match" filters on a field, "skip", "every" and "limit" thin out replies, "$connect" fires on
  // each connection, and "$args" echoes the args.
  json rules = json::array({
      {{"on", "runner.result"},
       {"emit", "runner.result_ack"},
       {"args", json::array({{{"task_id", {{"$from", "0.task_id"}}}}})}},
      {{"on", "runner.result"}, {"match", {{"0.task_id", "t2"}}}, {"emit", "only.t2"}, {"args", "$args"}},
      {{"on", "tick"},
       {"skip", 1},
       {"every", 2},
       {"limit", 2},
       {"emit", "tock"},
       {"args", json::array({{{"n", {{"$from", "0"}}}}})}},
      {{"on", "$connect"}, {"emit", "welcome"}, {"args", json::array({{{"token", {{"$from", "0.token"}}}}})}},
  });
  Peer peer({{"rules", rules}});
  ASSERT_TRUE(peer.ok()) << peer.error();
  Client c = make(quick_options_for(peer), {"runner.result_ack", "only.t2", "tock", "welcome"});
  ASSERT_TRUE(connect(c).has_value());
  ASSERT_TRUE(journal_.wait_count("event:welcome", 1));
  EXPECT_EQ(journal_.nth("event:welcome", 0)->first, json::parse(R"([{"token":"tok-1"}])"));
  for (const char* id : {"t1", "t2", "t3"}) {
    ASSERT_TRUE(emit(c, "runner.result", json{{"task_id", id}, {"b64", "e30="}}).has_value());
  }
  for (int i = 1; i <= 8; ++i) ASSERT_TRUE(emit(c, "tick", i).has_value());
  ASSERT_TRUE(journal_.wait_count("event:runner.result_ack", 3));
  ASSERT_TRUE(journal_.wait_count("event:tock", 2));
  // The third ack carries the third result's task_id, in emit order.
  EXPECT_EQ(journal_.nth("event:runner.result_ack", 2)->first, json::parse(R"([{"task_id":"t3"}])"));
  EXPECT_EQ(journal_.count("event:only.t2"), 1u);
  EXPECT_EQ(journal_.nth("event:only.t2", 0)->first[0]["task_id"], "t2");
  // Matches 2..8 count after the skip; every second of them answers, twice at most.
  EXPECT_EQ(journal_.nth("event:tock", 0)->first, json::parse(R"([{"n":3}])"));
  EXPECT_EQ(journal_.nth("event:tock", 1)->first, json::parse(R"([{"n":5}])"));
  // The "$connect" rule fires again after a reconnection.
  ASSERT_TRUE(peer.drop());
  ASSERT_TRUE(journal_.wait_count("event:welcome", 2));
  EXPECT_EQ(journal_.count("event:tock"), 2u);
  c.disconnect();
}

// Each test creates a test CA and certificates in its own dir_.
class SocketioTls : public SocketioClient {
 protected:
  void SetUp() override {
    auto files = hx::test::make_tls_files(dir_.path());
    ASSERT_TRUE(files.has_value()) << files.error();
    tls_ = *files;
  }
  hx::test::TempDir dir_;
  hx::test::TlsFiles tls_;
};

// With the test CA added through extra_ca_file, the certificate verifies both when the URL names
// the address and when it names "localhost", and events travel both ways.
TEST_F(SocketioTls, TrustedCertificateConnectsByAddressAndName) {
  Peer peer({{"tls", {{"key", tls_.server_key}, {"cert", tls_.server_cert}}}});
  ASSERT_TRUE(peer.ok()) << peer.error();
  for (std::string url : {peer.url("https"), "wss://localhost:" + std::to_string(peer.port())}) {
    SCOPED_TRACE(url);
    Options o = options_for(peer);
    o.url = url;
    o.extra_ca_file = tls_.ca_cert.string();
    Client c = make(o, {"hello"});
    ASSERT_TRUE(connect(c).has_value());
    auto m = journal_.count("event:hello");
    ASSERT_TRUE(emit(c, "ping.me", 1).has_value());
    ASSERT_TRUE(peer.wait_event("ping.me"));
    ASSERT_TRUE(peer.emit("hello", json::array({"tls"})));
    ASSERT_TRUE(journal_.wait_count("event:hello", m + 1));
    c.disconnect();
  }
}

// A self-signed certificate, a missing test CA, and a host name the certificate does not cover
// each fail verification before the server sees a connection.
TEST_F(SocketioTls, UntrustedCertificateFails) {
  struct Case {
    const char* what;
    std::filesystem::path key;
    std::filesystem::path cert;
    bool with_ca;
  };
  const Case cases[] = {
      {"self-signed", tls_.untrusted_key, tls_.untrusted_cert, true},
      {"test CA not given", tls_.server_key, tls_.server_cert, false},
      {"trusted CA, other host name", tls_.wrong_host_key, tls_.wrong_host_cert, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Peer peer({{"tls", {{"key", k.key}, {"cert", k.cert}}}});
    ASSERT_TRUE(peer.ok()) << peer.error();
    Options o = options_for(peer, "https");
    if (k.with_ca) o.extra_ca_file = tls_.ca_cert.string();
    Client c = make(o);
    auto r = connect(c);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("certificate verify failed"), std::string::npos) << r.error();
    EXPECT_EQ(peer.count(type_is("connection")), 0u);
  }
}

// A CA file path that does not exist fails connect with an error mentioning "CA file".
TEST_F(SocketioTls, MissingCaFileIsAnError) {
  Peer peer({{"tls", {{"key", tls_.server_key}, {"cert", tls_.server_cert}}}});
  ASSERT_TRUE(peer.ok()) << peer.error();
  Options o = options_for(peer, "https");
  o.extra_ca_file = (dir_.path() / "nope.pem").string();
  Client c = make(o);
  auto r = connect(c);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("CA file"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace hx::sio
