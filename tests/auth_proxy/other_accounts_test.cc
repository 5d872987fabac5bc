// The proxy's port is open to every account on the machine: another account's connections are
// closed before a byte of them is read, with or without the launch secret, and are neither
// answered nor logged, while this account's requests are served.
#include <unistd.h>

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "auth_proxy/counting_client.h"
#include "auth_proxy/log_capture.h"
#include "auth_proxy/proxy_fixture.h"
#include "platform/forked_peer.h"
#include "platform/origins.h"

namespace hx::auth_proxy::testing {
namespace {

using hx::test::ClientFamily;
using hx::test::ForkedPeer;

// Large enough that a server which read it would take far more than the sockets' buffers hold.
constexpr std::size_t kBodyPieces = 256;  // of 64 KiB: 16 MiB
constexpr std::size_t kPiece = 64 * 1024;

struct Row {
  const char* name;
  ClientFamily family;
  bool with_secret;
};

const Row kRows[] = {
    {"no_secret", ClientFamily::ipv4, false},
    {"with_secret", ClientFamily::ipv4, true},
    {"no_secret_ipv6_client", ClientFamily::ipv6_mapped, false},
    {"with_secret_ipv6_client", ClientFamily::ipv6_mapped, true},
};

TEST_F(ProxyTest, AnotherAccountsConnectionsAreClosedUnreadAndUnanswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can connect as another account";
  LogCapture log;
  const auto port = proxy_->port();
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    // Our page's request is under way while the other account tries.
    RawConnection ours(port);
    ours.send(fmt::format("GET {}/api/ours HTTP/1.1\r\n", secret_path()));
    // A request our page could have sent, the secret apart.
    const Request request{
        fmt::format("POST {}/api/upload HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\n"
                    "Content-Type: application/octet-stream\r\nContent-Length: {}\r\n\r\n",
                    row.with_secret ? secret_path() : "", port, hx::platform::kAssetOrigin, kBodyPieces * kPiece),
        std::string(kPiece, 'x'), kBodyPieces, ""};
    ForkedPeer other(hx::test::kNobody, [&](ForkedPeer::Side& side) {
      Client client(port, row.family);
      const Exchange seen = client.exchange(request);
      side.send(seen.closed ? "closed" : "open");
      side.send(std::to_string(seen.written));
      side.send(seen.answer.substr(0, seen.answer.find("\r\n")));
    });
    EXPECT_EQ(other.next_line(), "closed");
    // The server took in no more than the sockets' buffers hold.
    EXPECT_LT(std::stoul("0" + other.next_line()), request.size() / 4);
    EXPECT_EQ(other.next_line(), "") << "the other account got an answer";
    EXPECT_EQ(other.finish(), 0);
    ours.send(fmt::format("Host: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", port));
    EXPECT_TRUE(ours.read_answer().starts_with("HTTP/1.1 200 "));
  }
  const auto seen = upstream_.seen();
  ASSERT_EQ(seen.size(), std::size(kRows));
  for (const auto& request : seen) EXPECT_EQ(request.target, "/api/ours");
  EXPECT_EQ(log.text(), "");
}

}  // namespace
}  // namespace hx::auth_proxy::testing
