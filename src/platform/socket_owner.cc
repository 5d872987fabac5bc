#include "platform/socket_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

namespace hx::platform {
namespace {

// One end of a TCP connection, an IPv4 address in its IPv6-mapped form: an AF_INET6 socket on
// a mapped address then compares equal to the AF_INET one it is connected to.
struct TcpEnd {
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;  // network byte order, as the kernel reports it

  bool operator==(const TcpEnd&) const = default;
};

TcpEnd mapped(std::uint32_t v4_address, std::uint16_t port) {
  TcpEnd end{{}, port};
  end.address[10] = end.address[11] = 0xff;
  std::memcpy(end.address.data() + 12, &v4_address, sizeof v4_address);
  return end;
}

// A socket as the kernel's table keys it: its own end, then the end it is connected to.
struct Tuple {
  int family = AF_UNSPEC;
  TcpEnd own;
  TcpEnd other;
};

struct SocketFacts {
  TcpEnd own;
  TcpEnd other;
  std::uint8_t state = 0;
  std::uint32_t uid = 0;
  std::uint32_t inode = 0;
};

std::optional<TcpEnd> end_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    sockaddr_in v4;
    std::memcpy(&v4, &address, sizeof v4);
    return mapped(v4.sin_addr.s_addr, v4.sin_port);
  }
  if (address.ss_family == AF_INET6) {
    sockaddr_in6 v6;
    std::memcpy(&v6, &address, sizeof v6);
    TcpEnd end{{}, v6.sin6_port};
    std::memcpy(end.address.data(), &v6.sin6_addr, end.address.size());
    return end;
  }
  return std::nullopt;
}

// The end `name` (getsockname or getpeername) gives for `fd`, with its family.
template <class Name>
std::optional<std::pair<int, TcpEnd>> named_end(int fd, Name name) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (name(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return std::nullopt;
  const auto end = end_of(address);
  if (!end) return std::nullopt;
  return std::pair{static_cast<int>(address.ss_family), *end};
}

// The address in the layout of an inet_diag socket id: an IPv4 address in its first word.
void put_address(__be32 (&to)[4], int family, const TcpEnd& end) {
  if (family == AF_INET) {
    std::memcpy(&to[0], end.address.data() + 12, sizeof to[0]);
  } else {
    std::memcpy(to, end.address.data(), end.address.size());
  }
}

TcpEnd end_in_reply(int family, const __be32 (&address)[4], std::uint16_t port) {
  if (family == AF_INET) return mapped(address[0], port);
  TcpEnd end{{}, port};
  std::memcpy(end.address.data(), address, end.address.size());
  return end;
}

std::string errno_text(int code) { return std::system_category().message(code); }

// Asks the kernel for the one socket whose own end is `wanted.own` and whose other end is
// `wanted.other`. The reply may name another socket (a listener, when no connection matches),
// so the caller compares its tuple.
Result<SocketFacts> ask(int netlink, std::uint32_t sequence, const Tuple& wanted) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = sequence;
  request.body.sdiag_family = static_cast<std::uint8_t>(wanted.family);
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0U;
  request.body.id.idiag_sport = wanted.own.port;
  request.body.id.idiag_dport = wanted.other.port;
  put_address(request.body.id.idiag_src, wanted.family, wanted.own);
  put_address(request.body.id.idiag_dst, wanted.family, wanted.other);
  request.body.id.idiag_cookie[0] = request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (::send(netlink, &request, sizeof request, MSG_DONTWAIT) != static_cast<ssize_t>(sizeof request)) {
    return fail(errno_text(errno));
  }
  // The kernel answers within the send, so the reply is waiting: a read never blocks the caller.
  for (;;) {
    alignas(nlmsghdr) char buffer[8192];
    const ssize_t got = ::recv(netlink, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(errno_text(errno));
    const auto size = static_cast<std::size_t>(got);
    if (size > sizeof buffer) return fail("reply larger than expected");
    for (std::size_t at = 0; at + sizeof(nlmsghdr) <= size;) {
      nlmsghdr header;
      std::memcpy(&header, buffer + at, sizeof header);
      if (header.nlmsg_len < sizeof header || header.nlmsg_len > size - at) return fail("malformed reply");
      const char* data = buffer + at + NLMSG_HDRLEN;
      const std::size_t data_size = header.nlmsg_len - std::min<std::size_t>(header.nlmsg_len, NLMSG_HDRLEN);
      at += NLMSG_ALIGN(header.nlmsg_len);
      if (header.nlmsg_seq != sequence) continue;  // the reply to an earlier request, read late
      if (header.nlmsg_type == NLMSG_ERROR) {
        nlmsgerr error{};
        std::memcpy(&error, data, std::min(data_size, sizeof error));
        return fail(errno_text(-error.error));
      }
      if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || data_size < sizeof(inet_diag_msg)) {
        return fail("unexpected reply");
      }
      inet_diag_msg message;
      std::memcpy(&message, data, sizeof message);
      return SocketFacts{end_in_reply(message.idiag_family, message.id.idiag_src, message.id.idiag_sport),
                         end_in_reply(message.idiag_family, message.id.idiag_dst, message.id.idiag_dport),
                         message.idiag_state, message.idiag_uid, message.idiag_inode};
    }
  }
}

// The rule for a socket reported to be ours: exactly the one asked for, of our own account, and
// open in some process (a socket closed before our accept has no inode, and is reported as
// root's).
bool is_own(const SocketFacts& facts, const Tuple& wanted) {
  return facts.own == wanted.own && facts.other == wanted.other && facts.uid == ::getuid() && facts.inode != 0;
}

}  // namespace

Result<SocketOwnerLookup> SocketOwnerLookup::open(int listener) {
  Fd netlink(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!netlink) return fail("sock_diag socket: " + errno_text(errno));
  // Connected to the kernel, so no other sender's message is ever read as a reply.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::connect(netlink.get(), reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) != 0) {
    return fail("sock_diag connect: " + errno_text(errno));
  }
  const auto own = named_end(listener, ::getsockname);
  if (!own) return fail("the listener has no TCP address");
  // A listener is keyed with the unspecified address and port 0 as its other end.
  const Tuple wanted{own->first, own->second,
                     own->first == AF_INET ? mapped(INADDR_ANY, 0) : TcpEnd{}};
  SocketOwnerLookup lookup(std::move(netlink));
  const auto facts = ask(lookup.netlink_.get(), ++lookup.sequence_, wanted);
  if (!facts) return fail("sock_diag lookup: " + facts.error());
  if (!is_own(*facts, wanted) || facts->state != TCP_LISTEN) {
    return fail("sock_diag lookup: the listener is not reported as ours");
  }
  return lookup;
}

bool SocketOwnerLookup::peer_is_own_account(int connection) {
  const auto own = named_end(connection, ::getsockname);
  const auto other = named_end(connection, ::getpeername);
  if (!own || !other) return false;
  // The peer's socket, as the peer sees it: our other end is its own end. Asked the other way
  // round, the kernel would report our accepted socket, which is always ours. An AF_INET6 peer
  // on a mapped address shares the kernel's one table of connections, so the AF_INET request
  // finds it too.
  const Tuple peer{own->first, other->second, own->second};
  const auto facts = ask(netlink_.get(), ++sequence_, peer);
  return facts && is_own(*facts, peer) && facts->state != TCP_LISTEN;
}

}  // namespace hx::platform
