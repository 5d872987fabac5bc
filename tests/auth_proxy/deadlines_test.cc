// Each wait on the page's connection has its own limit: the first byte, the head, each read of
// a body and each write of an answer.
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "auth_proxy/counting_client.h"
#include "auth_proxy/proxy_fixture.h"

namespace hx::auth_proxy::testing {
namespace {

using namespace std::chrono_literals;

class Deadlines : public ProxyTest {
 protected:
  // A proxy whose head deadline is `deadline`, far shorter than the idle limit.
  void start_with_head_deadline(std::chrono::milliseconds deadline) {
    ProxySettings settings{upstream_.origin()};
    settings.request_head_deadline = deadline;
    start_with(std::move(settings));
  }
};

// Closed at the idle limit (5 s), with nothing said.
TEST_F(Deadlines, ConnectionThatSendsNothingIsClosed) {
  Client silent(proxy_->port());
  const Exchange seen = silent.exchange(Request{});
  EXPECT_TRUE(seen.closed) << "the connection stayed open";
  EXPECT_EQ(seen.answer, "");
}

// A body's reads are limited by the idle limit, not by the head's deadline.
TEST_F(Deadlines, BodyPausingLongerThanTheHeadDeadlineArrives) {
  start_with_head_deadline(200ms);
  const auto port = proxy_->port();
  RawConnection connection(port);
  connection.send(
      fmt::format("POST {}/api/upload HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: 10\r\n"
                  "Connection: close\r\n\r\nhello",
                  secret_path(), port));
  std::this_thread::sleep_for(600ms);  // the pause the row is about, three head deadlines long
  connection.send("world");
  const std::string answer = connection.read_answer();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
  const auto seen = upstream_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, "helloworld");
}

// An answer's writes are limited by the idle limit, not by what the head's deadline left over
// once forwarding took longer than it.
TEST_F(Deadlines, LargeAnswerAfterASlowForwardArrivesWhole) {
  start_with_head_deadline(10ms);
  const auto port = proxy_->port();
  RawConnection connection(port);
  connection.send(fmt::format("GET {}{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n",
                              secret_path(), kLargeLatePath, port));
  const std::string answer = connection.read_to_close();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 200);
  const auto body = answer.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(answer.size() - body - 4, kLargeLateSize);
}

}  // namespace
}  // namespace hx::auth_proxy::testing
