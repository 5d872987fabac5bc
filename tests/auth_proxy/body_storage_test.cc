// An admitted body is held in storage that grows with what arrives; a body that cannot be held
// is refused with 413 and never ends the proxy.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "auth_proxy/counting_client.h"
#include "auth_proxy/page_body.h"
#include "auth_proxy/proxy_fixture.h"
#include "auth_proxy/test_hooks.h"
#include "platform/origins.h"

namespace hx::auth_proxy::testing {
namespace {

namespace http = boost::beast::http;

const std::string kAsset(hx::platform::kAssetOrigin);

void expect_refused_as_too_large(const std::string& answer) {
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << answer;
  EXPECT_NE(answer.find("Access-Control-Allow-Origin: " + kAsset), std::string::npos) << answer;
  EXPECT_NE(answer.find("Content-Type: text/plain"), std::string::npos) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nrequest body too large to hold")) << answer;
}

TEST_F(ProxyTest, BodyDeclaredBeyondMemoryIsRefusedAndTheProxyServesOn) {
  const auto port = proxy_->port();
  RawConnection connection(port);
  connection.send(
      fmt::format("POST {}{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\n"
                  "Content-Length: 1000000000000000\r\n\r\nx",
                  secret_path(), kEchoPath, port, kAsset));
  expect_refused_as_too_large(connection.read_to_close());
  EXPECT_TRUE(upstream_.seen().empty()) << "the upstream saw " << upstream_.seen().front().target;

  const auto next = send("GET", "/api/next");
  ASSERT_TRUE(next) << httplib::to_string(next.error());
  EXPECT_EQ(next->status, 200);
}

// A length no storage could hold is refused on the head alone: the page gets its 413 before it
// sends a byte of the body, and never the interim answer that would ask for the body.
class BodyDeclaredBeyondMemory : public ProxyTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(BodyDeclaredBeyondMemory, IsRefusedBeforeItsFirstByte) {
  const auto port = proxy_->port();
  RawConnection connection(port);
  connection.send(
      fmt::format("POST {}{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\n"
                  "Content-Length: 1000000000000000\r\n{}\r\n",
                  secret_path(), kEchoPath, port, kAsset, GetParam()));
  const std::string answer = connection.read_to_close();
  expect_refused_as_too_large(answer);
  EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << answer;
  EXPECT_TRUE(upstream_.seen().empty()) << "the upstream saw " << upstream_.seen().front().target;
}

INSTANTIATE_TEST_SUITE_P(Heads, BodyDeclaredBeyondMemory,
                         ::testing::Values(std::string(), std::string("Expect: 100-continue\r\n")),
                         [](const auto& info) {
                           return std::string(info.param.empty() ? "plain" : "expecting_continue");
                         });

// The reader on its own: what a declared length takes before its bytes come, how far storage
// grows, and that the bytes come back out as they went in.
TEST(PageBodyReader, ReservesLittleUpFrontAndGrowsToTheDeclaredLength) {
  http::request<PageBody> request;
  PageBody::reader reader(request.base(), request.body());
  boost::beast::error_code ec;
  constexpr std::uint64_t kDeclared = 3 * kBodyBlock + 5;
  reader.init(kDeclared, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_LE(request.body().capacity(), kBodyBlock);
  // Pieces of an odd size, each of other bytes, so they straddle the blocks' edges.
  std::string sent;
  for (char fill = 'a'; sent.size() < kDeclared; ++fill) {
    const std::string piece(std::min<std::uint64_t>(kBodyBlock / 2 + 3, kDeclared - sent.size()), fill);
    ASSERT_EQ(reader.put(boost::asio::buffer(piece), ec), piece.size());
    ASSERT_FALSE(ec) << ec.message();
    sent += piece;
    EXPECT_LE(request.body().capacity(), sent.size() + kBodyBlock) << "storage taken ahead of the bytes";
  }
  EXPECT_EQ(request.body().size(), kDeclared);
  EXPECT_EQ(request.body().capacity(), kDeclared) << "storage beyond the declared length";
  std::string back(kDeclared, '\0');
  EXPECT_EQ(request.body().copy_out(0, back), kDeclared);
  EXPECT_TRUE(back == sent) << "the body came back other than it went in";
  // From within a block, across the next edge.
  std::string across(10, '\0');
  EXPECT_EQ(request.body().copy_out(2 * kBodyBlock - 4, across), across.size());
  EXPECT_EQ(across, sent.substr(2 * kBodyBlock - 4, 10));
  EXPECT_EQ(request.body().copy_out(kDeclared - 2, across), 2u) << "bytes from beyond the body";
}

TEST(PageBodyReader, LengthNoMemoryCanHoldIsAnErrorCode) {
  http::request<PageBody> request;
  PageBody::reader reader(request.base(), request.body());
  boost::beast::error_code ec;
  reader.init(std::uint64_t{1} << 63, ec);
  EXPECT_EQ(ec, http::error::body_limit);
  EXPECT_LE(request.body().capacity(), kBodyBlock);
}

#ifdef HALVANTH_TEST_HOOKS
// Storage that cannot be had while a chunked body arrives: the failed allocation becomes the
// request's 413, and the next request is served.
TEST_F(ProxyTest, ChunkedBodyWhoseStorageFailsIsRefusedAndTheProxyServesOn) {
  struct Uncap {
    ~Uncap() { test_hooks::cap_body_storage(std::nullopt); }
  } uncap;
  test_hooks::cap_body_storage(2 * kBodyBlock);
  const auto port = proxy_->port();
  const std::string piece(64 * 1024, 'c');
  std::string chunks;
  for (int i = 0; i < 64; ++i) chunks += fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);  // 4 MiB
  // Written while the answer is read: the server stops reading at the 413.
  Client page(port);
  const Exchange seen =
      page.exchange(whole(fmt::format("POST {}{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\n"
                                      "Transfer-Encoding: chunked\r\n\r\n{}0\r\n\r\n",
                                      secret_path(), kEchoPath, port, kAsset, chunks)));
  EXPECT_TRUE(seen.closed);
  expect_refused_as_too_large(seen.answer);
  EXPECT_TRUE(upstream_.seen().empty()) << "the upstream saw " << upstream_.seen().front().target;

  test_hooks::cap_body_storage(std::nullopt);
  const auto next = send("POST", kEchoPath, {{"Origin", kAsset}}, chunks);
  ASSERT_TRUE(next) << httplib::to_string(next.error());
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(next->body.size(), chunks.size());
}
#endif

}  // namespace
}  // namespace hx::auth_proxy::testing
