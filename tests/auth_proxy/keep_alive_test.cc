// A page's connection to the proxy stays open for as many requests as the page sends.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "auth_proxy/proxy_fixture.h"

namespace hx::auth_proxy::testing {
namespace {

TEST_F(ProxyTest, OneConnectionCarriesManyRequests) {
  const auto port = proxy_->port();
  RawConnection connection(port);
  // Well past the few requests per connection that the server allows by default.
  constexpr int kRequests = 20;
  for (int i = 0; i < kRequests; ++i) {
    SCOPED_TRACE(i);
    connection.send(
        fmt::format("GET {}/api/n{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", secret_path(), i, port));
    const std::string answer = connection.read_answer();
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
    EXPECT_EQ(answer.find("Connection: close"), std::string::npos) << answer;
  }
  EXPECT_EQ(upstream_.seen().size(), static_cast<std::size_t>(kRequests));
}

}  // namespace
}  // namespace hx::auth_proxy::testing
