#pragma once
// A loopback client that counts bytes, not time: it writes a request without blocking while it
// reads the answer, and notes how much of the request the server had taken in when it closed
// the connection. The proxy's request-reading tests and its benchmark share it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/loopback_client.h"

namespace hx::auth_proxy::testing {

// A request as it goes out: its head, `count` copies of `piece`, then `tail`.
struct Request {
  std::string head;
  std::string piece;
  std::size_t count = 0;
  std::string tail;

  std::size_t size() const { return head.size() + piece.size() * count + tail.size(); }

  // The bytes from `offset` to the end of the part that holds it.
  std::string_view from(std::size_t offset) const;
};

// A request of one part.
Request whole(std::string text);

// What the client saw of one exchange.
struct Exchange {
  std::string answer;       // every byte the server sent
  std::size_t written = 0;  // request bytes the server's side had taken when the exchange ended
  bool closed = false;      // the server closed the connection (end of stream, or a reset)
};

// A loopback connection that never blocks on a write; throws when it cannot connect.
class Client {
 public:
  explicit Client(std::uint16_t port, hx::test::ClientFamily family = hx::test::ClientFamily::ipv4);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Writes all of `text`, which the socket's buffers can hold, without reading.
  void send_all(std::string_view text);

  // Ends the client's sending side: the server reads the end of the stream.
  void end_sending();

  // Writes `request` as fast as the server takes it while reading what comes back. Ends when
  // the server closes the connection, or when nothing more can be written and nothing arrives
  // within `silence` (the client's own limit unless given).
  Exchange exchange(const Request& request);
  Exchange exchange(const Request& request, std::chrono::milliseconds silence);

  // Whether the connection is open with nothing arrived on it: a peek that does not wait finds
  // no byte and no end.
  bool quiet() const;

 private:
  int fd_;
};

}  // namespace hx::auth_proxy::testing
