// Where one request ends and the next begins: the head's bound, the framings of a body the
// server reads, a body read even when nothing is forwarded, trailers that do not count as the
// head, and an answer framed as its status requires.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "auth_proxy/proxy_fixture.h"
#include "platform/origins.h"

namespace hx::auth_proxy::testing {
namespace {

const std::string kAsset(hx::platform::kAssetOrigin);

bool has_header(const std::string& answer, const std::string& name) {
  std::string head = answer.substr(0, answer.find("\r\n\r\n"));
  std::ranges::transform(head, head.begin(), [](unsigned char c) { return std::tolower(c); });
  return head.find("\r\n" + name + ":") != std::string::npos;
}

TEST_F(ProxyTest, PreflightAnswerCarriesNoContentLength) {
  const auto port = proxy_->port();
  const std::string answer =
      raw_exchange(port, fmt::format("OPTIONS {}/api/x HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\n"
                                     "Connection: close\r\n\r\n",
                                     secret_path(), port, kAsset));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 204 ")) << answer;
  EXPECT_FALSE(has_header(answer, "content-length")) << answer;
  EXPECT_FALSE(has_header(answer, "transfer-encoding")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\n")) << answer;
}

struct CodingCase {
  const char* name;
  std::string transfer_encoding;
  int status;  // 200: read and forwarded
};

void PrintTo(const CodingCase& c, std::ostream* os) { *os << c.name; }

class TransferCoding : public ProxyTest, public ::testing::WithParamInterface<CodingCase> {};

// Only a body in exactly "chunked" is read; every other framing is refused and its connection
// closed, so the body is never taken for the request that follows it.
TEST_P(TransferCoding, OnlyExactlyChunkedIsRead) {
  const auto& c = GetParam();
  const auto port = proxy_->port();
  const std::string smuggled =
      fmt::format("GET {}/api/smuggled HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", secret_path(), port);
  RawConnection connection(port);
  connection.send(
      fmt::format("POST {}/api/upload HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\n"
                  "Transfer-Encoding: {}\r\n\r\n{:x}\r\n{}\r\n0\r\n\r\n",
                  secret_path(), port, kAsset, c.transfer_encoding, smuggled.size(), smuggled));
  const std::string answer = connection.read_answer();
  EXPECT_TRUE(answer.starts_with(fmt::format("HTTP/1.1 {} ", c.status))) << answer;
  EXPECT_NE(answer.find("Access-Control-Allow-Origin: " + kAsset), std::string::npos) << answer;
  const auto seen = upstream_.seen();
  if (c.status == 200) {
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/api/upload");
    EXPECT_EQ(seen[0].body, smuggled);
    return;
  }
  EXPECT_TRUE(has_header(answer, "connection")) << answer;
  EXPECT_EQ(connection.read_to_close(), "");
  EXPECT_TRUE(upstream_.seen().empty()) << "the upstream saw " << upstream_.seen().front().target;
}

const CodingCase kCodings[] = {
    {"chunked", "chunked", 200},
    {"chunked_in_capitals", "Chunked", 200},
    {"gzip", "gzip", 400},
    {"chunked_twice", "chunked, chunked", 400},
    {"chunked_then_identity", "chunked, identity", 400},
    {"gzip_under_chunked", "gzip, chunked", 501},
    {"empty_list", ",", 400},
    {"chunked_with_a_parameter", "chunked;x=1", 400},
    // The codings of every line count, in order.
    {"gzip_and_chunked_on_two_lines", "gzip\r\nTransfer-Encoding: chunked", 501},
};

INSTANTIATE_TEST_SUITE_P(Codings, TransferCoding, ::testing::ValuesIn(kCodings),
                         [](const auto& info) { return std::string(info.param.name); });

// Trailers arrive after the body: they neither give the forward a Content-Type nor end the
// connection that the head kept alive.
TEST_F(ProxyTest, TrailersDoNotCountAsTheHead) {
  const auto port = proxy_->port();
  RawConnection connection(port);
  connection.send(
      fmt::format("POST {}/api/upload HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nTransfer-Encoding: chunked\r\n"
                  "\r\n5\r\nhello\r\n0\r\nContent-Type: text/evil\r\nConnection: close\r\n\r\n",
                  secret_path(), port));
  const std::string first = connection.read_answer();
  EXPECT_TRUE(first.starts_with("HTTP/1.1 200 ")) << first;
  connection.send(
      fmt::format("GET {}/api/second HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", secret_path(), port));
  const std::string second = connection.read_answer();
  EXPECT_TRUE(second.starts_with("HTTP/1.1 200 ")) << second;
  const auto seen = upstream_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, "hello");
  EXPECT_EQ(seen[0].header("Content-Type"), std::nullopt);
}

// The body of a request answered locally is read all the same, so it is never taken for the
// next request on the connection.
TEST_F(ProxyTest, LocalAnswersBodyIsReadBeforeTheNextRequest) {
  const auto port = proxy_->port();
  RawConnection connection(port);
  const std::string body =
      fmt::format("GET {}/api/hidden HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", secret_path(), port);
  connection.send(
      fmt::format("POST {}/elsewhere HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: 10000\r\n\r\n{}{}",
                  secret_path(), port, body, std::string(10000 - body.size(), 'x')));
  const std::string first = connection.read_answer();
  EXPECT_TRUE(first.starts_with("HTTP/1.1 404 ")) << first;
  connection.send(
      fmt::format("GET {}/api/second HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", secret_path(), port));
  const std::string second = connection.read_answer();
  EXPECT_TRUE(second.starts_with("HTTP/1.1 200 ")) << second;
  const auto seen = upstream_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/api/second");
}

// A chunk cut short by the next request's bytes: the body broke off, so the connection closes
// and what follows is never read as a request.
TEST_F(ProxyTest, RequestAfterABrokenChunkIsNeverRead) {
  const auto port = proxy_->port();
  RawConnection connection(port);
  connection.send(
      fmt::format("POST {0}/api/upload HTTP/1.1\r\nHost: 127.0.0.1:{1}\r\nTransfer-Encoding: chunked\r\n"
                  "\r\n5\r\nhelloGET {0}/api/smuggled HTTP/1.1\r\nHost: 127.0.0.1:{1}\r\n\r\n",
                  secret_path(), port));
  const std::string answers = connection.read_to_close();
  EXPECT_TRUE(answers.starts_with("HTTP/1.1 400 ")) << answers;
  EXPECT_EQ(answers.find("HTTP/1.1 200 "), std::string::npos) << answers;
  EXPECT_TRUE(upstream_.seen().empty()) << "the upstream saw " << upstream_.seen().front().target;
}

struct HeadSizeCase {
  const char* name;
  std::size_t size;
  int status;
};

void PrintTo(const HeadSizeCase& c, std::ostream* os) { *os << c.name; }

class HeadSize : public ProxyTest, public ::testing::WithParamInterface<HeadSizeCase> {};

// Room for a large Authorization header: the head's bound is 16 KiB, not Beast's 8 KiB.
TEST_P(HeadSize, IsBoundAt16KiB) {
  const auto& c = GetParam();
  const auto port = proxy_->port();
  const std::string start = fmt::format(
      "GET {}/api/x HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\nX-Filler: ", secret_path(), port);
  const std::string head = start + std::string(c.size - start.size() - 4, 'f') + "\r\n\r\n";
  ASSERT_EQ(head.size(), c.size);
  const std::string answer = raw_exchange(port, head);
  EXPECT_TRUE(answer.starts_with(fmt::format("HTTP/1.1 {} ", c.status))) << answer.substr(0, 200);
  EXPECT_EQ(upstream_.seen().size(), c.status == 200 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Heads, HeadSize,
                         ::testing::Values(HeadSizeCase{"head_of_12_kib", 12 * 1024, 200},
                                           HeadSizeCase{"head_of_20_kib", 20 * 1024, 431}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hx::auth_proxy::testing
