#pragma once
// A client socket connected to a loopback listener, of either family that reaches an IPv4
// listener: an AF_INET socket on 127.0.0.1, or an AF_INET6 one on ::ffff:127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace hx::test {

enum class ClientFamily { ipv4, ipv6_mapped };

// The connected socket, or -1 with errno set.
inline int connect_to_loopback(std::uint16_t port, ClientFamily family = ClientFamily::ipv4) {
  const bool v6 = family == ClientFamily::ipv6_mapped;
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  if (v6) {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(port);
    ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &addr.sin6_addr);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  if (rc != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace hx::test
