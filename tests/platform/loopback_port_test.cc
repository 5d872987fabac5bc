#include "platform/loopback_port.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/fd.h"

namespace hx::platform {
namespace {

TEST(LoopbackPort, ChosenPortIsReleasedAndBindable) {
  auto port = free_loopback_port();
  ASSERT_TRUE(port) << port.error();
  ASSERT_GT(*port, 0);
  // Nothing keeps it: we can listen on it ourselves right away.
  Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(sock);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(*port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
}

}  // namespace
}  // namespace hx::platform
