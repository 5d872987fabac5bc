/*
 * Drives one non-blocking loopback socket whose waits all come from poll with a limit. exchange
 * writes and reads in one loop, so a server that closes mid-request is still read to the end, and
 * written shows how far the write got. Request::from gives that loop the next contiguous slice of
 * head, repeated piece and tail, so a large request is never built whole.
 */
#include "auth_proxy/counting_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "auth_proxy/proxy_fixture.h"

namespace hx::auth_proxy::testing {

// With head "AB", piece "xyz", count 2 and tail "!": offset 1 gives "B"; offset 4 becomes 2 in the
// pieces and gives "z", only to the end of that copy; offset 8 becomes 6, past the pieces, and
// gives "!". An offset equal to size() gives an empty view.
std::string_view Request::from(std::size_t offset) const {
  if (offset < head.size()) return std::string_view(head).substr(offset);
  offset -= head.size();
  if (offset < piece.size() * count) return std::string_view(piece).substr(offset % piece.size());
  return std::string_view(tail).substr(offset - piece.size() * count);
}

Request whole(std::string text) { return {std::move(text), "", 0, ""}; }

Client::Client(std::uint16_t port, hx::test::ClientFamily family) : fd_(connect_loopback(port, family)) {
  // A small send buffer, so the bytes in flight stay far below every request's size.
  const int buffer = 64 * 1024;
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

Client::~Client() { ::close(fd_); }

// Returns without a word when poll waits kClientLimit with no room or send fails with a real
// error, so a server that stops reading leaves the text partly sent.
void Client::send_all(std::string_view text) {
  while (!text.empty()) {
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kClientLimit).count())) <= 0) return;
    const ssize_t sent = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent > 0) text.remove_prefix(static_cast<std::size_t>(sent));
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
  }
}

void Client::end_sending() { ::shutdown(fd_, SHUT_WR); }

// A byte gives 1, an end of stream 0 and a reset another errno, so only an open, empty connection
// counts; MSG_PEEK leaves any byte for a later read.
bool Client::quiet() const {
  char byte;
  return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

Exchange Client::exchange(const Request& request) { return exchange(request, kClientLimit); }

Exchange Client::exchange(const Request& request, std::chrono::milliseconds silence) {
  Exchange seen;
  bool refused = false;  // the server's side takes no more bytes
  for (;;) {
    const bool writing = !refused && seen.written < request.size();
    pollfd p{fd_, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    const int ready = ::poll(&p, 1, static_cast<int>(silence.count()));
    if (ready < 0 && errno == EINTR) continue;
    // On a timeout closed stays false, so a Request{} exchange on a connection the server keeps
    // open ends after silence.
    if (ready <= 0) break;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[16 * 1024];
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got > 0) {
        seen.answer.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        seen.closed = true;
        break;
      }
    }
    if (writing && (p.revents & POLLOUT)) {
      const std::string_view part = request.from(seen.written);
      const ssize_t sent = ::send(fd_, part.data(), part.size(), MSG_NOSIGNAL);
      if (sent > 0) {
        seen.written += static_cast<std::size_t>(sent);
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        refused = true;  // reset by the server: what it sent before is still to be read
      }
    }
  }
  return seen;
}

}  // namespace hx::auth_proxy::testing
