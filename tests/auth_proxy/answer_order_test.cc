// Forwards run one at a time on their own thread; each answer goes back as soon as its own
// forward ends, and nothing a forward throws ends the proxy.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "auth_proxy/proxy_fixture.h"
#include "auth_proxy/test_hooks.h"
#include "platform/origins.h"

namespace hx::auth_proxy::testing {
namespace {

const std::string kAsset(hx::platform::kAssetOrigin);

std::string gate(const std::string& name) { return kGatePath + name; }

class AnswerOrder : public ProxyTest {
 protected:
  std::string get(const std::string& path) const {
    return fmt::format("GET {}{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\n\r\n", secret_path(), path,
                       proxy_->port(), kAsset);
  }
  // A preflight on a connection of its own: answered by the serving thread alone.
  std::string preflight() const {
    return raw_exchange(proxy_->port(), fmt::format("OPTIONS {}/api/x HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                                                    "Origin: {}\r\nConnection: close\r\n\r\n",
                                                    secret_path(), proxy_->port(), kAsset));
  }
};

// A is answered by the upstream while B, queued behind it, is still held there: A's answer
// reaches its page without waiting for B.
TEST_F(AnswerOrder, AnswerGoesBackWhileALaterForwardIsHeld) {
  RawConnection a(proxy_->port());
  a.send(get(gate("a")));
  ASSERT_TRUE(upstream_.await_request(gate("a")));
  RawConnection b(proxy_->port());
  b.send(get(gate("b")));
  // Served once B's head has been read, so B is queued behind A.
  ASSERT_TRUE(preflight().starts_with("HTTP/1.1 204 "));
  upstream_.open_gate("a");
  const std::string answer = a.read_answer();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
  EXPECT_TRUE(answer.ends_with("passed")) << answer;
  ASSERT_TRUE(upstream_.await_request(gate("b")));
  EXPECT_EQ(upstream_.in_flight(), 1) << "B was no longer held when A's answer arrived";
  upstream_.open_gate("b");
  EXPECT_TRUE(b.read_answer().starts_with("HTTP/1.1 200 "));
}

// The connections' thread never waits for the upstream.
TEST_F(AnswerOrder, PreflightIsAnsweredWhileAForwardIsHeld) {
  RawConnection held(proxy_->port());
  held.send(get(gate("held")));
  ASSERT_TRUE(upstream_.await_request(gate("held")));
  const std::string answer = preflight();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 204 ")) << answer;
  EXPECT_EQ(upstream_.in_flight(), 1) << "the preflight waited for the held forward";
  upstream_.open_gate("held");
  EXPECT_TRUE(held.read_answer().starts_with("HTTP/1.1 200 "));
}

#ifdef HALVANTH_TEST_HOOKS
TEST_F(AnswerOrder, ForwardThatThrowsGives502AndTheNextRequestIsForwarded) {
  test_hooks::throw_in_next_forward();
  const auto failed = send("GET", "/api/first", {{"Origin", kAsset}});
  ASSERT_TRUE(failed) << httplib::to_string(failed.error());
  EXPECT_EQ(failed->status, 502);
  EXPECT_EQ(failed->body, "auth_proxy upstream error: forward failed on purpose");
  EXPECT_EQ(header_of(*failed, "Access-Control-Allow-Origin"), kAsset);
  const auto next = send("GET", "/api/second");
  ASSERT_TRUE(next) << httplib::to_string(next.error());
  EXPECT_EQ(next->status, 200);
  const auto seen = upstream_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/api/second");
}
#endif

// The proxy goes while one forward is under way and another waits for its turn: the answer of
// the first has no connection left to go to, and the second never runs.
TEST_F(AnswerOrder, ProxyDestroyedWithForwardsPendingEndsCleanly) {
  std::mutex mutex;
  std::condition_variable ended_cv;
  int ended = 0;
  ProxySettings settings{upstream_.origin()};
  settings.start_thread = [&](std::function<void()> body) {
    return std::thread([&, body = std::move(body)] {
      body();
      {
        const std::lock_guard lock(mutex);
        ++ended;
      }
      ended_cv.notify_all();
    });
  };
  start_with(std::move(settings));
  RawConnection running(proxy_->port());
  running.send(get(gate("running")));
  ASSERT_TRUE(upstream_.await_request(gate("running")));
  RawConnection queued(proxy_->port());
  queued.send(get("/api/queued"));
  ASSERT_TRUE(preflight().starts_with("HTTP/1.1 204 "));

  std::thread destroy([&] { proxy_.reset(); });
  {
    // The connections' thread ends first: the forwarding thread is held by the upstream.
    std::unique_lock lock(mutex);
    ended_cv.wait(lock, [&] { return ended >= 1; });
  }
  upstream_.open_gate("running");
  destroy.join();
  EXPECT_EQ(ended, 2);
  EXPECT_EQ(running.read_to_close(), "");
  EXPECT_EQ(queued.read_to_close(), "");
}

}  // namespace
}  // namespace hx::auth_proxy::testing
