// The proxy holds a bounded number of connections: at the bound, the one that has waited longest
// without an admitted request makes room, one serving an admitted request never does, and the
// process's descriptors stay within the bound however many connections come.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "auth_proxy/counting_client.h"
#include "auth_proxy/proxy_fixture.h"
#include "platform/forked_peer.h"
#include "platform/open_descriptors.h"
#include "platform/origins.h"

#ifdef HALVANTH_TEST_HOOKS
#include "auth_proxy/test_hooks.h"
#endif

namespace hx::auth_proxy::testing {
namespace {

using namespace std::chrono_literals;

class ConnectionBound : public ProxyTest {
 protected:
  // A proxy with `bound`, whose half heads stay for as long as the test does.
  void start_bounded(std::size_t bound) {
    ProxySettings settings{upstream_.origin()};
    settings.request_head_deadline = kClientLimit;
    settings.connection_bound = bound;
    start_with(std::move(settings));
  }

  std::string half_head() const {
    return fmt::format("GET {}/api/half HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", secret_path(), proxy_->port());
  }

  // A request of our pages that closes its connection, unless `kept_alive`.
  std::string whole_request(const std::string& method, const std::string& path,
                            bool kept_alive = false) const {
    return fmt::format("{} {}{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\n{}\r\n", method,
                       secret_path(), path, proxy_->port(), hx::platform::kAssetOrigin,
                       kept_alive ? "" : "Connection: close\r\n");
  }
};

TEST_F(ConnectionBound, AtTheBoundTheLongestWaitingHalfHeadMakesRoom) {
  constexpr std::size_t kBound = 8;
  start_bounded(kBound);
  std::vector<std::unique_ptr<Client>> waiting;
  for (std::size_t i = 0; i < kBound; ++i) {
    waiting.push_back(std::make_unique<Client>(proxy_->port()));
    waiting.back()->send_all(half_head());
  }
  // The listener hands connections out in order, so the page's comes after every half head.
  Client page(proxy_->port());
  const Exchange answered = page.exchange(whole(whole_request("GET", "/api/x")));
  EXPECT_TRUE(answered.answer.starts_with("HTTP/1.1 200 ")) << answered.answer;
  ASSERT_FALSE(waiting[0]->quiet()) << "the half head that waited longest is still held";
  const Exchange first = waiting[0]->exchange(Request{});
  EXPECT_TRUE(first.closed);
  EXPECT_EQ(first.answer, "");
  for (std::size_t i = 1; i < kBound; ++i) EXPECT_TRUE(waiting[i]->quiet()) << "half head " << i;
}

// What the connection that came before the half head does before a third connection comes.
enum class First { serves_an_admitted_request, was_answered_and_waits_again };

struct RoomCase {
  const char* name;
  First first;
};

void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.name; }

class WhoMakesRoom : public ConnectionBound, public ::testing::WithParamInterface<RoomCase> {};

// At the bound, a third connection closes the half head held after the first: the first serves
// an admitted request, or was answered after the half head came and has waited less since.
TEST_P(WhoMakesRoom, TheHalfHeadThatCameSecond) {
  const auto& c = GetParam();
  start_bounded(2);
  const auto port = proxy_->port();
  RawConnection first(port);
  Client half(port);
  half.send_all(half_head());
  switch (c.first) {
    case First::serves_an_admitted_request:
      first.send(whole_request("GET", kStallHeadPath));
      ASSERT_TRUE(upstream_.await_request(kStallHeadPath));
      break;
    case First::was_answered_and_waits_again:
      first.send(whole_request("OPTIONS", "/api/x", true));
      ASSERT_TRUE(first.read_answer().starts_with("HTTP/1.1 204 "));
      break;
  }
  EXPECT_TRUE(raw_exchange(port, whole_request("OPTIONS", "/api/third")).starts_with("HTTP/1.1 204 "));
  switch (c.first) {
    case First::serves_an_admitted_request:
      upstream_.release();
      EXPECT_TRUE(first.read_answer().starts_with("HTTP/1.1 200 ")) << "the first connection was closed";
      break;
    case First::was_answered_and_waits_again:
      first.send(whole_request("OPTIONS", "/api/x"));
      EXPECT_TRUE(first.read_answer().starts_with("HTTP/1.1 204 ")) << "the first connection was closed";
      break;
  }
  ASSERT_FALSE(half.quiet()) << "the half head is still held";
  const Exchange ended = half.exchange(Request{});
  EXPECT_TRUE(ended.closed);
  EXPECT_EQ(ended.answer, "");
}

INSTANTIATE_TEST_SUITE_P(
    Bound2, WhoMakesRoom,
    ::testing::Values(RoomCase{"first_serves_an_admitted_request", First::serves_an_admitted_request},
                      RoomCase{"first_was_answered_and_waits_again", First::was_answered_and_waits_again}),
    [](const auto& info) { return std::string(info.param.name); });

#ifdef HALVANTH_TEST_HOOKS
TEST_F(ConnectionBound, AnAdmittedRequestIsNeverClosedForRoom) {
  start_bounded(1);
  RawConnection stalled(proxy_->port());
  stalled.send(whole_request("GET", kStallHeadPath));
  // Once the upstream has it, the request was admitted.
  for (auto limit = std::chrono::steady_clock::now() + kClientLimit;
       upstream_.seen().empty() && std::chrono::steady_clock::now() < limit;) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(upstream_.seen().size(), 1u);
  // The proxy answers a preflight itself, as soon as it holds its connection: while the one
  // connection it may hold serves an admitted request, the preflight waits.
  Client preflight(proxy_->port());
  preflight.send_all(whole_request("OPTIONS", "/api/x"));
  // Accepting waits for room from then until the release, and the preflight waits with it.
  ASSERT_TRUE(test_hooks::await_waiting_for_room(kClientLimit))
      << "accepting went on while the bound was full";
  EXPECT_TRUE(preflight.quiet()) << "the preflight was answered while the bound was full";
  upstream_.release();
  EXPECT_TRUE(stalled.read_answer().starts_with("HTTP/1.1 200 "));
  EXPECT_TRUE(preflight.exchange(Request{}).answer.starts_with("HTTP/1.1 204 "));
}
#endif

TEST_F(ConnectionBound, HeldConnectionsBeyondTheBoundTakeNoDescriptors) {
  constexpr std::size_t kBound = 8;
  constexpr std::size_t kHeld = kBound + 20;
  // The two pipes to the holder, the page's connection and the upstream's kept one (both ends of
  // each, as the upstream runs here too), and slack.
  constexpr std::size_t kMargin = 8;
  start_bounded(kBound);
  const std::size_t before = hx::test::open_descriptors();
  const std::string half = half_head();
  const auto port = proxy_->port();
  // Held by a process of its own, so only the proxy's descriptors count here.
  hx::test::ForkedPeer holder(std::nullopt, [&](hx::test::ForkedPeer::Side& side) {
    for (std::size_t i = 0; i < kHeld; ++i) {
      const int fd = hx::test::connect_to_loopback(port);
      if (fd < 0 || ::send(fd, half.data(), half.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(half.size())) {
        side.send("error: connect");
        return;
      }
    }
    side.send("held");
    side.wait_for_release();
  });
  ASSERT_EQ(holder.next_line(), "held");
  // Served after every held connection was accepted, as the listener hands them out in order.
  EXPECT_TRUE(raw_exchange(port, whole_request("GET", "/api/x")).starts_with("HTTP/1.1 200 "));
  const std::size_t after = hx::test::open_descriptors();
  EXPECT_LE(after, before + kBound + kMargin) << "before: " << before;
}

#ifdef HALVANTH_TEST_HOOKS
// An exception that unwinds the accept loop starts it again, with the connections it held: the
// bound holds for the proxy's whole life.
TEST_F(ConnectionBound, TheBoundHoldsAcrossARestartOfTheAcceptLoop) {
  constexpr std::size_t kBound = 4;
  // The loop's first rounds accept the first half heads; the next is unwound before it accepts.
  std::vector<test_hooks::AcceptFault> faults(kBound, test_hooks::AcceptFault::none);
  faults.push_back(test_hooks::AcceptFault::throw_in_accept_handler);
  test_hooks::inject_accept_faults(std::move(faults));
  start_bounded(kBound);
  std::vector<std::unique_ptr<Client>> waiting;
  for (std::size_t i = 0; i < 2 * kBound; ++i) {
    waiting.push_back(std::make_unique<Client>(proxy_->port()));
    waiting.back()->send_all(half_head());
  }
  Client page(proxy_->port());
  const Exchange answered = page.exchange(whole(whole_request("GET", "/api/x")));
  EXPECT_TRUE(answered.answer.starts_with("HTTP/1.1 200 ")) << answered.answer;
  std::size_t held = 0;
  for (const auto& client : waiting) held += client->quiet() ? 1 : 0;
  EXPECT_EQ(held, kBound - 1) << "half heads held beside the page's connection";
}
#endif

}  // namespace
}  // namespace hx::auth_proxy::testing
