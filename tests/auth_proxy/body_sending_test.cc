// An admitted body goes upstream read from the proxy's storage as libcurl sends it: whole and
// byte-exact across its blocks, and again from its start when libcurl sends the request once
// more on a fresh connection.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "auth_proxy/body_blocks.h"
#include "auth_proxy/counting_client.h"
#include "auth_proxy/proxy_fixture.h"
#include "platform/origins.h"

namespace hx::auth_proxy::testing {
namespace {

const std::string kAsset(hx::platform::kAssetOrigin);

// Bytes that differ from block to block and within each, so a block sent twice, out of order or
// from the wrong place shows.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 0x2545F491u;
  for (char& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<char>(state >> 24);
  }
  return bytes;
}

struct SendingCase {
  const char* name;
  bool chunked;
  std::size_t size;
};

void PrintTo(const SendingCase& c, std::ostream* os) { *os << c.name; }

class BodyOfBlocks : public ProxyTest, public ::testing::WithParamInterface<SendingCase> {};

TEST_P(BodyOfBlocks, ReachesTheUpstreamByteExact) {
  const auto& c = GetParam();
  const std::string body = patterned(c.size);
  std::string framed;
  if (c.chunked) {
    // Chunks that straddle the blocks' edges.
    constexpr std::size_t kChunk = 100'000;
    for (std::size_t at = 0; at < body.size(); at += kChunk) {
      const std::size_t size = std::min(kChunk, body.size() - at);
      framed += fmt::format("{:x}\r\n", size) + body.substr(at, size) + "\r\n";
    }
    framed += "0\r\n\r\n";
  }
  const auto port = proxy_->port();
  Client page(port);
  const Exchange seen = page.exchange(whole(
      fmt::format(
          "PUT {}/api/upload HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\n{}\r\nConnection: close\r\n\r\n",
          secret_path(), port, kAsset,
          c.chunked ? std::string("Transfer-Encoding: chunked") : fmt::format("Content-Length: {}", c.size)) +
      (c.chunked ? framed : body)));
  EXPECT_TRUE(seen.answer.starts_with("HTTP/1.1 200 ")) << seen.answer.substr(0, seen.answer.find("\r\n"));
  const auto upstream = upstream_.seen();
  ASSERT_EQ(upstream.size(), 1u);
  EXPECT_EQ(upstream[0].method, "PUT");
  EXPECT_EQ(upstream[0].header("Content-Length"), std::to_string(c.size));
  EXPECT_EQ(upstream[0].header("Transfer-Encoding"), std::nullopt);
  EXPECT_EQ(upstream[0].body.size(), c.size);
  EXPECT_TRUE(upstream[0].body == body) << "the upstream got other bytes";
}

INSTANTIATE_TEST_SUITE_P(Framings, BodyOfBlocks,
                         ::testing::Values(SendingCase{"length_past_three_blocks", false, 3 * kBodyBlock + 5},
                                           SendingCase{"length_of_two_whole_blocks", false, 2 * kBodyBlock},
                                           SendingCase{"chunked_past_three_blocks", true, 3 * kBodyBlock + 5},
                                           SendingCase{"chunked_of_two_whole_blocks", true, 2 * kBodyBlock}),
                         [](const auto& info) { return std::string(info.param.name); });

// An upstream that answers the first request of each connection and keeps the connection as
// HTTP/1.1 does, then reads the next request whole and closes without a word: the client finds
// out only once it has sent a request on it again.
class ClosingUpstream {
 public:
  struct Received {
    int connection;  // 1 for the first the upstream accepted
    std::string head;
    std::string body;
  };

  ClosingUpstream() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("the closing upstream could not listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ClosingUpstream() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  ClosingUpstream(const ClosingUpstream&) = delete;
  ClosingUpstream& operator=(const ClosingUpstream&) = delete;

  std::string origin() const { return fmt::format("http://127.0.0.1:{}", port_); }
  std::vector<Received> received() const {
    const std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  // Whether `fd` became readable before the upstream was told to stop.
  bool readable(int fd) const {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }

  void serve() {
    for (int connection = 1; readable(listener_); ++connection) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      for (int request = 0; take_request(fd, connection) && request == 0; ++request) {
        constexpr std::string_view kAnswer =
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
        (void)::send(fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
      }
      ::close(fd);
    }
  }

  // Reads one request whole (its body framed by its Content-Length) and records it.
  bool take_request(int fd, int connection) {
    std::string bytes;
    std::size_t head_end = std::string::npos;
    std::size_t whole = std::string::npos;
    while (bytes.size() < whole) {
      char buffer[64 * 1024];
      if (!readable(fd)) return false;
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      bytes.append(buffer, static_cast<std::size_t>(got));
      if (head_end == std::string::npos && (head_end = bytes.find("\r\n\r\n")) != std::string::npos) {
        std::string head = bytes.substr(0, head_end);
        std::ranges::transform(head, head.begin(), [](unsigned char ch) { return std::tolower(ch); });
        const auto length = head.find("\r\ncontent-length:");
        whole = head_end + 4 + (length == std::string::npos ? 0 : std::stoull(head.substr(length + 17)));
      }
    }
    const std::lock_guard lock(mutex_);
    received_.push_back({connection, bytes.substr(0, head_end), bytes.substr(head_end + 4)});
    return true;
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Received> received_;  // guarded by mutex_
  std::thread thread_;
};

TEST_F(ProxyTest, BodySentAgainOnAFreshConnectionArrivesWhole) {
  ClosingUpstream closing;
  start_with(closing.origin());
  // Leaves the client a kept connection, which the upstream drops on the next request.
  const auto first = send("GET", "/api/first");
  ASSERT_TRUE(first) << httplib::to_string(first.error());
  EXPECT_EQ(first->status, 200);

  const std::string body = patterned(3 * kBodyBlock + 5);
  const auto upload = send("POST", "/api/upload", {{"Origin", kAsset}}, body);
  ASSERT_TRUE(upload) << httplib::to_string(upload.error());
  EXPECT_EQ(upload->status, 200) << upload->body;
  EXPECT_EQ(upload->body, "ok");
  const auto received = closing.received();
  ASSERT_EQ(received.size(), 3u) << "the upload was not sent again";
  EXPECT_EQ(received[1].connection, 1);
  EXPECT_EQ(received[2].connection, 2) << "sent again on the kept connection";
  for (const auto& upload_seen : {received[1], received[2]}) {
    EXPECT_TRUE(upload_seen.head.starts_with("POST /api/upload HTTP/1.1\r\n")) << upload_seen.head;
    EXPECT_EQ(upload_seen.body.size(), body.size());
    EXPECT_TRUE(upload_seen.body == body)
        << "the upstream got other bytes on connection " << upload_seen.connection;
  }
}

}  // namespace
}  // namespace hx::auth_proxy::testing
