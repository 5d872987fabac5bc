/*
 * Helpers shared by the proxy tests: a check on the proxy's 502 answers, and a raw loopback socket
 * that sends request text exactly as written and splits the server's bytes into answers. A
 * RawConnection keeps any bytes read past one answer, so the next read_answer on the same
 * connection starts from them.
 */
#include "auth_proxy/proxy_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/origins.h"

namespace hx::auth_proxy::testing {

// Returns nullopt when the header is absent, so a comparison can tell absence apart from an empty
// value.
std::optional<std::string> header_of(const httplib::Response& res, const std::string& name) {
  if (!res.has_header(name)) return std::nullopt;
  return res.get_header_value(name);
}

void expect_upstream_error(const httplib::Result& res, std::string_view detail) {
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 502);
  EXPECT_TRUE(res->body.starts_with(kUpstreamErrorPrefix)) << res->body;
  EXPECT_NE(res->body.find(detail), std::string::npos) << res->body;
  EXPECT_EQ(header_of(*res, "Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(header_of(*res, "Access-Control-Allow-Origin"), hx::platform::kAssetOrigin);
  EXPECT_EQ(header_of(*res, "Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(header_of(*res, "Vary"), "Origin");
}

int connect_loopback(std::uint16_t port, hx::test::ClientFamily family) {
  const int fd = hx::test::connect_to_loopback(port, family);
  // Throws so that a failed connect stops the test instead of leaving a negative descriptor in
  // use.
  if (fd < 0) throw std::runtime_error("connect");
  return fd;
}

RawConnection::RawConnection(std::uint16_t port) : fd_(connect_loopback(port)) {
  // Whole seconds only. recv then fails once kClientLimit passes with no data, so a silent server
  // ends the read instead of hanging the test.
  timeval limit{static_cast<time_t>(kClientLimit.count()), 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

RawConnection::~RawConnection() { ::close(fd_); }

void RawConnection::send(const std::string& text) {
  // Loops because send may write only part of the text. It stops quietly on an error, and
  // MSG_NOSIGNAL keeps a peer's close from raising SIGPIPE.
  for (size_t sent = 0; sent < text.size();) {
    const auto n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
}

bool RawConnection::receive() {
  char buffer[4096];
  const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  // Zero means the server closed; a negative value means an error or the receive timeout.
  if (n <= 0) return false;
  received_.append(buffer, static_cast<size_t>(n));
  return true;
}

std::string RawConnection::read_answer(bool head_only) {
  // The head, then Content-Length bytes (or everything until the server closes).
  std::optional<size_t> complete_size;
  for (;;) {
    const auto head_end = received_.find("\r\n\r\n");
    if (!complete_size && head_end != std::string::npos) {
      std::string head = received_.substr(0, head_end);
      std::ranges::transform(head, head.begin(), [](unsigned char c) { return std::tolower(c); });
      const auto length = head.find("\r\ncontent-length:");
      // A 204 answer has no body and no Content-Length.
      if (head_only || head.starts_with("http/1.1 204 ")) {
        complete_size = head_end + 4;
      } else if (length != std::string::npos) {
        // 17 is the length of "\r\ncontent-length:". With head_end 100 and a length of 5, the
        // answer spans 109 bytes.
        complete_size = head_end + 4 + std::stoul(head.substr(length + 17));
      }
    }
    if (complete_size && received_.size() >= *complete_size) break;
    if (!receive()) break;
  }
  // The min covers a server that closed before sending the full length.
  const size_t size = complete_size ? std::min(*complete_size, received_.size()) : received_.size();
  std::string answer = received_.substr(0, size);
  // Bytes after this answer stay buffered for the next call.
  received_.erase(0, size);
  return answer;
}

std::string RawConnection::read_to_close() {
  while (receive()) {
  }
  return std::exchange(received_, {});
}

std::string upper_case(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

std::string raw_exchange(std::uint16_t port, const std::string& text) {
  RawConnection connection(port);
  connection.send(text);
  return connection.read_answer();
}

}  // namespace hx::auth_proxy::testing
