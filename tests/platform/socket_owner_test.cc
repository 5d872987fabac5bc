/*
 * Tests SocketOwnerLookup, which is opened on a loopback listening socket and then judges each
 * accepted connection by whether the connecting peer's socket belongs to the current account. A
 * helper binds an IPv4 loopback listener on a kernel-chosen port. The tests reject non-listeners
 * and connect peers over IPv4 or IPv6-mapped addresses: from this process, from a forked process
 * run as another account, or from a client that closed before the check.
 */
#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/fd.h"
#include "platform/forked_peer.h"
#include "platform/loopback_client.h"

namespace hx::platform {
namespace {

using hx::test::ClientFamily;
using hx::test::ForkedPeer;

// Pairs the listening descriptor with its port, so tests can connect clients to it.
struct Listener {
  Fd fd;
  std::uint16_t port = 0;
};

Listener listen_on_loopback() {
  Listener l{Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  EXPECT_EQ(::bind(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(l.fd.get(), 16), 0);
  // addr was value-initialised, so sin_port was zero and the kernel chose a free port; getsockname
  // reuses addr to read that port back.
  EXPECT_EQ(::getsockname(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), &size), 0);
  l.port = ntohs(addr.sin_port);
  return l;
}

TEST(SocketOwnerLookup, ProbeNeedsAListenerOfOurs) {
  const Listener listener = listen_on_loopback();
  const auto lookup = SocketOwnerLookup::open(listener.fd.get());
  ASSERT_TRUE(lookup) << lookup.error();
  // A connected socket is no listener, and a pipe is no socket.
  const Fd client(hx::test::connect_to_loopback(listener.port));
  ASSERT_TRUE(client);
  EXPECT_FALSE(SocketOwnerLookup::open(client.get()));
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const Fd read_end(ends[0]), write_end(ends[1]);
  EXPECT_FALSE(SocketOwnerLookup::open(read_end.get()));
}

// One peer scenario: the address family the client connects with, the account it runs as, and
// whether the lookup must call the peer this account's own.
struct Row {
  const char* name;
  ClientFamily family;
  std::optional<uid_t> account;  // none: this account
  bool own;
};

const Row kRows[] = {
    {"this account", ClientFamily::ipv4, std::nullopt, true},
    {"this account over IPv6", ClientFamily::ipv6_mapped, std::nullopt, true},
    {"another account", ClientFamily::ipv4, hx::test::kNobody, false},
    {"another account over IPv6", ClientFamily::ipv6_mapped, hx::test::kNobody, false},
};

TEST(SocketOwnerLookup, AdmitsOnlyAPeerOfThisAccount) {
  const Listener listener = listen_on_loopback();
  auto lookup = SocketOwnerLookup::open(listener.fd.get());
  ASSERT_TRUE(lookup) << lookup.error();
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    // Rows for another account need root to switch user. GTEST_SKIP returns from the whole test,
    // so without root the two rows of this account, listed first, are the only ones that run.
    if (row.account && ::geteuid() != 0) {
      GTEST_SKIP() << "only root can connect as another account";
    }
    // The peer holds its connection open in a process of its own until the check is done.
    ForkedPeer peer(row.account, [&](ForkedPeer::Side& side) {
      const int fd = hx::test::connect_to_loopback(listener.port, row.family);
      side.send(fd < 0 ? "error: connect" : "connected");
      side.wait_for_release();
    });
    // Waiting for "connected" puts the connection in the listen queue before accept4 is called,
    // and a failed connect fails here instead of blocking accept.
    ASSERT_EQ(peer.next_line(), "connected");
    const Fd accepted(::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(lookup->peer_is_own_account(accepted.get()), row.own);
    EXPECT_EQ(peer.finish(), 0);
  }
}

TEST(SocketOwnerLookup, RefusesAPeerClosedBeforeTheCheck) {
  const Listener listener = listen_on_loopback();
  auto lookup = SocketOwnerLookup::open(listener.fd.get());
  ASSERT_TRUE(lookup) << lookup.error();
  // Closed by its owner, the peer's socket lives on in the kernel with no inode, reported as
  // root's whatever account had it.
  ::close(hx::test::connect_to_loopback(listener.port));
  const Fd accepted(::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted);
  EXPECT_FALSE(lookup->peer_is_own_account(accepted.get()));
  // A peer still open is admitted by the same lookup.
  const Fd open_client(hx::test::connect_to_loopback(listener.port));
  const Fd open_accepted(::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(open_accepted);
  EXPECT_TRUE(lookup->peer_is_own_account(open_accepted.get()));
}

}  // namespace
}  // namespace hx::platform
