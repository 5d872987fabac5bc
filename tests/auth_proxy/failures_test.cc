// Upstream failures, stalls, foreign Host headers and methods the proxy does not route.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "auth_proxy/log_capture.h"
#include "auth_proxy/proxy_fixture.h"
#include "platform/origins.h"

namespace hx::auth_proxy::testing {
namespace {

using namespace std::chrono_literals;

// The asset origin as a std::string, so it can fill header pairs and fmt arguments.
const std::string kAsset(hx::platform::kAssetOrigin);
// Short limits so the stall tests end quickly; the stalls themselves last until released.
constexpr auto kShortLimit = 1s;

// A loopback port with nothing listening on it.
std::uint16_t closed_port() {
  // The zeroed address leaves sin_port at 0, so bind takes a free loopback port; closing the
  // socket right after leaves that port with nothing listening.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(ProxyTest, UpstreamDownGives502WithTheClientsError) {
  start_with(fmt::format("http://127.0.0.1:{}", closed_port()));
  // The fragment "onnect" matches the client's error whether it writes "Connect" or "connect".
  expect_upstream_error(send("GET", "/api/me", {{"Origin", kAsset}}), "onnect");
}

TEST_F(ProxyTest, StalledHeadGives502AndLaterRequestsAreServed) {
  LogCapture log;
  // Only the first limit is short here, while the stalled-body test shortens only the second, so
  // each test times out on the wait it is about.
  start_with(upstream_.origin(), kShortLimit, kUpstreamTimeout);
  expect_upstream_error(send("GET", kStallHeadPath, {{"Origin", kAsset}}), "timed out");
  EXPECT_EQ(log.text(), "") << "a failed head is answered, not logged";
  // The stall lasts until released; releasing it lets the next request through, which shows the
  // timeout left the proxy serving.
  upstream_.release();
  const auto next = send("GET", "/api/next");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

TEST_F(ProxyTest, StalledBodyGives502AndAWarning) {
  LogCapture log;
  start_with(upstream_.origin(), kUpstreamTimeout, kShortLimit);
  expect_upstream_error(send("GET", kStallBodyPath, {{"Origin", kAsset}}), "timed out");
  // The warning is found by its logger name, level and message prefix, and must also name the
  // stalled path.
  EXPECT_NE(log.text().find("halvanth_desktop_lib::auth_proxy|warning|auth_proxy: "), std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find(kStallBodyPath), std::string::npos) << log.text();
}

TEST_F(ProxyTest, BodyCutOffGives502AndAWarning) {
  LogCapture log;
  const auto res = send("GET", kBrokenBodyPath, {{"Origin", kAsset}});
  // An empty fragment matches any error text, so the next line checks that some text follows the
  // prefix.
  expect_upstream_error(res, "");
  EXPECT_GT(res->body.size(), kUpstreamErrorPrefix.size());
  EXPECT_NE(log.text().find("|warning|auth_proxy: "), std::string::npos) << log.text();
}

// Reads the three digits after "HTTP/1.x ": "HTTP/1.1 403 Forbidden" gives 403. Text shorter than
// 12 bytes or not a status line, such as the empty text of a connection closed unanswered, gives 0
// and fails the comparison.
int status_of(const std::string& raw) {
  // "HTTP/1.1 403 Forbidden\r\n..."
  if (raw.size() < 12 || !raw.starts_with("HTTP/1.")) return 0;
  return std::stoi(raw.substr(9, 3));
}

// Everything after the first blank line; empty when the head never ended.
std::string body_of(const std::string& raw) {
  const auto end = raw.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : raw.substr(end + 4);
}

struct HostCase {
  const char* name;
  // "{port}" stands for the proxy's port, "{other}" for another, "{s}" for "/" and the secret.
  std::string request;
  int status;
};

class HostHeader : public ProxyTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostHeader, OnlyOurLoopbackNamesAreServed) {
  const auto port = proxy_->port();
  // {other} is the next port, wrapping to 1 at 65535, so it always differs from the proxy's and
  // stays a valid port number.
  const std::string request =
      fmt::format(fmt::runtime(GetParam().request), fmt::arg("port", port),
                  fmt::arg("other", port == 65535 ? 1 : port + 1), fmt::arg("s", secret_path()));
  // Raw bytes let a case send a missing, doubled or oddly written Host header exactly as written.
  const std::string raw = raw_exchange(port, request);
  EXPECT_EQ(status_of(raw), GetParam().status) << raw;
  // A refused Host gets a bare 403 with no body and no CORS headers and reaches nothing upstream;
  // an accepted one is forwarded once.
  if (GetParam().status == 403) {
    EXPECT_EQ(body_of(raw), "");
    EXPECT_EQ(raw.find("Access-Control-"), std::string::npos) << raw;
    EXPECT_TRUE(upstream_.seen().empty()) << "forwarded despite the Host header";
  } else {
    EXPECT_EQ(upstream_.seen().size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HostHeader,
    ::testing::Values(
        HostCase{"ip_and_port",
                 "GET {s}/api/x HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n", 200},
        HostCase{"localhost", "GET {s}/api/x HTTP/1.1\r\nHost: localhost:{port}\r\nConnection: close\r\n\r\n",
                 200},
        HostCase{"localhost_upper",
                 "GET {s}/api/x HTTP/1.1\r\nHost: LocalHost:{port}\r\nConnection: close\r\n\r\n", 200},
        HostCase{"rebound_name",
                 "GET {s}/api/x HTTP/1.1\r\nHost: evil.example:{port}\r\nConnection: close\r\n\r\n", 403},
        HostCase{"rebound_name_preflight",
                 "OPTIONS {s}/api/x HTTP/1.1\r\nHost: evil.example:{port}\r\nOrigin: "
                 "hxapp://localhost\r\nConnection: close\r\n\r\n",
                 403},
        HostCase{
            "rebound_post",
            "POST {s}/auth/login HTTP/1.1\r\nHost: evil.example:{port}\r\nContent-Length: 2\r\nConnection: "
            "close\r\n\r\n{}",
            403},
        HostCase{"no_port", "GET {s}/api/x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 403},
        HostCase{"other_port",
                 "GET {s}/api/x HTTP/1.1\r\nHost: 127.0.0.1:{other}\r\nConnection: close\r\n\r\n", 403},
        HostCase{"suffix_trick",
                 "GET {s}/api/x HTTP/1.1\r\nHost: x127.0.0.1:{port}\r\nConnection: close\r\n\r\n", 403},
        HostCase{"missing", "GET {s}/api/x HTTP/1.0\r\n\r\n", 403},
        HostCase{
            "twice",
            "GET {s}/api/x HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nHost: evil.example:{port}\r\nConnection: "
            "close\r\n\r\n",
            403}),
    [](const auto& info) { return std::string(info.param.name); });

class UnroutedMethod : public ProxyTest, public ::testing::WithParamInterface<const char*> {};

// Methods the proxy does not route get 400 and are not forwarded, and a request after them is
// served as usual.
TEST_P(UnroutedMethod, IsAnswered400AndNotForwarded) {
  const auto port = proxy_->port();
  const std::string raw =
      raw_exchange(port, fmt::format("{} {}/api/x HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\n"
                                     "Connection: close\r\n\r\n",
                                     GetParam(), secret_path(), port, kAsset));
  EXPECT_EQ(status_of(raw), 400) << raw;
  EXPECT_TRUE(upstream_.seen().empty());
  // The proxy goes on serving afterwards.
  const auto res = send("GET", "/api/after");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

INSTANTIATE_TEST_SUITE_P(Methods, UnroutedMethod, ::testing::Values("CONNECT", "TRACE", "BREW", "PROPFIND"));

}  // namespace
}  // namespace hx::auth_proxy::testing
