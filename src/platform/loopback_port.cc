/*
 * Asks the system for a free loopback TCP port by binding to port 0 and reading the chosen port
 * back. The Fd then closes the socket on return.
 */
#include "platform/loopback_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/fd.h"

namespace hx::platform {

Result<std::uint16_t> free_loopback_port() {
  const auto error = [] { return fail(std::system_category().message(errno)); };
  Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return error();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return error();
  if (::listen(sock.get(), 1) != 0) return error();
  socklen_t len = sizeof addr;
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return error();
  // The port comes back in network byte order.
  return ntohs(addr.sin_port);
}

}  // namespace hx::platform
