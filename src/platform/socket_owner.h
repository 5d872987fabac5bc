#pragma once
// Which account owns the other end of a loopback TCP connection, asked of the kernel over the
// sock_diag netlink interface (an inet_diag request for one exact socket).
#include <cstdint>

#include "platform/fd.h"
#include "platform/result.h"

namespace hx::platform {

class SocketOwnerLookup {
 public:
  // Opens the one netlink socket the lookup keeps, so a lookup needs no descriptor when they
  // run out, and probes it on `listener`, a listening TCP socket of this process: an error when
  // the kernel offers no such lookup or does not report the listener as ours.
  static Result<SocketOwnerLookup> open(int listener);

  // Whether the peer of `connection`, a TCP socket this process accepted, is an open socket of
  // this process's own account (its real uid). False on every lookup error, and for a peer
  // already closed, whose socket the kernel reports with no owner.
  bool peer_is_own_account(int connection);

 private:
  explicit SocketOwnerLookup(Fd netlink) : netlink_(std::move(netlink)) {}

  Fd netlink_;
  std::uint32_t sequence_ = 0;  // of the last request, so a late reply is never taken for a new one
};

}  // namespace hx::platform
