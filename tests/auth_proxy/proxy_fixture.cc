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

namespace hx::auth_proxy::testing {

std::optional<std::string> header_of(const httplib::Response& res, const std::string& name) {
  if (!res.has_header(name)) return std::nullopt;
  return res.get_header_value(name);
}

std::string raw_exchange(std::uint16_t port, const std::string& text) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket");
  timeval limit{static_cast<time_t>(kClientLimit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect");
  }
  for (size_t sent = 0; sent < text.size();) {
    const auto n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  // One answer is read whole (its head, then Content-Length bytes), or until the server closes.
  std::string answer;
  char buffer[4096];
  std::optional<size_t> complete_size;
  while (!complete_size || answer.size() < *complete_size) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
    const auto head_end = answer.find("\r\n\r\n");
    if (!complete_size && head_end != std::string::npos) {
      std::string head = answer.substr(0, head_end);
      std::ranges::transform(head, head.begin(), [](unsigned char c) { return std::tolower(c); });
      const auto length = head.find("\r\ncontent-length:");
      if (length != std::string::npos) {
        complete_size = head_end + 4 + std::stoul(head.substr(length + 17));
      }
    }
  }
  ::close(fd);
  return answer;
}

}  // namespace hx::auth_proxy::testing
