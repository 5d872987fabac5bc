// Request bodies on the connection: read whole whatever the method, never forwarded when they
// break off, and never left behind to be taken for the next request.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "auth_proxy/counting_client.h"
#include "auth_proxy/proxy_fixture.h"
#include "platform/origins.h"

namespace hx::auth_proxy::testing {
namespace {

using namespace std::chrono_literals;

const std::string kAsset(hx::platform::kAssetOrigin);

const std::string kLongBody(10000, 'b');
const std::string kLongLength = "Content-Length: 10000";
const std::string kLongChunked = "2710\r\n" + kLongBody + "\r\n0\r\n\r\n";

struct KeptAliveCase {
  const char* name;
  const char* method;
  std::string framing;  // how the first request's body is declared
  std::string body;
};

void PrintTo(const KeptAliveCase& c, std::ostream* os) { *os << c.name; }

class BodyOnKeptAliveConnection : public ProxyTest, public ::testing::WithParamInterface<KeptAliveCase> {};

TEST_P(BodyOnKeptAliveConnection, NextRequestIsAnswered) {
  const auto& c = GetParam();
  const auto port = proxy_->port();
  RawConnection connection(port);
  // Larger than the server's read buffer, so part of it is still on the socket when the
  // head has been parsed.
  connection.send(fmt::format("{} {}/api/first HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\n{}\r\n\r\n{}",
                              c.method, secret_path(), port, kAsset, c.framing, c.body));
  const std::string first = connection.read_answer(std::string_view(c.method) == "HEAD");
  EXPECT_TRUE(first.starts_with(std::string_view(c.method) == "OPTIONS" ? "HTTP/1.1 204 " : "HTTP/1.1 200 "))
      << first;
  connection.send(fmt::format("GET {}/api/second HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n",
                              secret_path(), port));
  const std::string second = connection.read_to_close();
  EXPECT_TRUE(second.starts_with("HTTP/1.1 200 ")) << second;
  EXPECT_TRUE(second.ends_with(R"({"ok":true})")) << second;
  const auto seen = upstream_.seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().target, "/api/second");
  if (std::string_view(c.method) != "OPTIONS") {
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen.front().method, "GET");
    EXPECT_EQ(seen.front().body, kLongBody);
  } else {
    EXPECT_EQ(seen.size(), 1u) << "a preflight is never forwarded";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, BodyOnKeptAliveConnection,
    ::testing::Values(KeptAliveCase{"get_with_length", "GET", kLongLength, kLongBody},
                      KeptAliveCase{"head_with_length", "HEAD", kLongLength, kLongBody},
                      KeptAliveCase{"get_chunked", "GET", "Transfer-Encoding: chunked", kLongChunked},
                      KeptAliveCase{"options_with_length", "OPTIONS", kLongLength, kLongBody}),
    [](const auto& info) { return std::string(info.param.name); });

struct BrokenBodyCase {
  const char* name;
  std::string framing;  // the framing header
  std::string body;     // what of the body is sent
  bool ends_stream;     // the page then ends its sending side; else it stays silent
  int status;           // 400 for a malformed body; 0 for no answer at all
};

void PrintTo(const BrokenBodyCase& c, std::ostream* os) { *os << c.name; }

class BodyThatBreaksOff : public ProxyTest, public ::testing::WithParamInterface<BrokenBodyCase> {};

// Whatever came of a body that did not arrive whole is never sent upstream as a whole request:
// a malformed body is answered 400, a cut one not at all, and the connection closes.
TEST_P(BodyThatBreaksOff, IsNotForwarded) {
  const auto& c = GetParam();
  const auto port = proxy_->port();
  Client page(port);
  page.send_all(
      fmt::format("POST {}/api/upload HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\n"
                  "Content-Type: text/plain\r\n{}\r\n\r\n{}",
                  secret_path(), port, kAsset, c.framing, c.body));
  if (c.ends_stream) page.end_sending();
  const Exchange seen = page.exchange(Request{});
  EXPECT_TRUE(seen.closed) << "the connection stayed open";
  if (c.status == 0) {
    EXPECT_EQ(seen.answer, "");
  } else {
    EXPECT_TRUE(seen.answer.starts_with(fmt::format("HTTP/1.1 {} ", c.status))) << seen.answer;
    EXPECT_NE(seen.answer.find("Access-Control-Allow-Origin: " + kAsset), std::string::npos) << seen.answer;
  }
  // Forwards run in turn: once a later request is answered, an earlier forward would have run.
  const auto next = send("GET", "/api/next");
  ASSERT_TRUE(next) << httplib::to_string(next.error());
  EXPECT_EQ(next->status, 200);
  const auto upstream = upstream_.seen();
  ASSERT_FALSE(upstream.empty());
  EXPECT_EQ(upstream.front().target, "/api/next")
      << "the upstream got " << upstream.front().body.size() << " bytes";
  EXPECT_EQ(upstream.size(), 1u);
}

const std::string kChunked = "Transfer-Encoding: chunked";
const std::string kLength100 = "Content-Length: 100";

INSTANTIATE_TEST_SUITE_P(
    Bodies, BodyThatBreaksOff,
    ::testing::Values(
        BrokenBodyCase{"bad_chunk_after_a_good_one", kChunked, "5\r\nhello\r\nzz\r\n", false, 400},
        BrokenBodyCase{"overflowing_chunk_size", kChunked, "fffffffffffffffffff\r\nabc\r\n", false, 400},
        BrokenBodyCase{"negative_chunk_size", kChunked, "-1\r\nabc\r\n", false, 400},
        BrokenBodyCase{"hex_prefixed_chunk_size", kChunked, "0x3\r\nabc\r\n\r\n", false, 400},
        BrokenBodyCase{"chunk_without_line_end", kChunked, "3\r\nabc0\r\n\r\n", false, 400},
        BrokenBodyCase{"length_cut_by_end_of_stream", kLength100, std::string(50, 'a'), true, 0},
        BrokenBodyCase{"chunks_cut_by_end_of_stream", kChunked, "5\r\nhello\r\n", true, 0},
        // Closed by the idle limit (5 s).
        BrokenBodyCase{"length_cut_by_silence", kLength100, std::string(50, 'a'), false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProxyTest, UnroutedMethodsCarryCorsForAdmittedPagesOnly) {
  const auto port = proxy_->port();
  // A method the proxy does not route is answered 400 before anything else is read.
  const auto trace = [&](const std::string& target, const std::string& origin) {
    return raw_exchange(port, fmt::format("TRACE {}/api/x HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                                          "Origin: {}\r\nConnection: close\r\n\r\n",
                                          target, port, origin));
  };
  const std::string admitted = trace(secret_path(), kAsset);
  EXPECT_TRUE(admitted.starts_with("HTTP/1.1 400 ")) << admitted;
  EXPECT_NE(admitted.find("Access-Control-Allow-Origin: " + kAsset), std::string::npos) << admitted;
  // A foreign page, or a request without the launch secret, gets the bare error.
  for (const std::string& refused : {trace(secret_path(), "https://evil.example"), trace("", kAsset),
                                     trace("/" + upper_case(proxy_->secret()), kAsset)}) {
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 400 ")) << refused;
    EXPECT_EQ(refused.find("Access-Control-"), std::string::npos) << refused;
  }
  EXPECT_TRUE(upstream_.seen().empty());
}

// A Range the page sends is never read: not even one that no server could read cuts or
// refuses the answer, and it opens no door for a request that is not admitted.
TEST_F(ProxyTest, UnreadableRangeIsIgnoredLikeAnyOther) {
  const auto port = proxy_->port();
  const auto bad_range = [&](const std::string& target) {
    return raw_exchange(port, fmt::format("GET {}/api/x HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\n"
                                          "Range: bytes=zz\r\nConnection: close\r\n\r\n",
                                          target, port, kAsset));
  };
  const std::string admitted = bad_range(secret_path());
  EXPECT_TRUE(admitted.starts_with("HTTP/1.1 200 ")) << admitted;
  EXPECT_TRUE(admitted.ends_with(R"({"ok":true})")) << admitted;
  EXPECT_NE(admitted.find("Access-Control-Allow-Origin: " + kAsset), std::string::npos) << admitted;
  const std::string refused = bad_range("");
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 403 ")) << refused;
  EXPECT_EQ(refused.find("Access-Control-"), std::string::npos) << refused;
  ASSERT_EQ(upstream_.seen().size(), 1u);
  EXPECT_EQ(upstream_.seen()[0].header("Range"), std::nullopt);
}

TEST_F(ProxyTest, RedirectChainSharesOneDeadlineForTheHead) {
  // Five hops of 300 ms each: every hop within the 1 s limit, the chain well beyond it.
  start_with(upstream_.origin(), 1s, kUpstreamTimeout);
  const auto res = send("GET", std::string(kHopsPath) + "4", {{"Origin", kAsset}});
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 502);
  EXPECT_NE(res->body.find("timed out"), std::string::npos) << res->body;
  EXPECT_EQ(header_of(*res, "Access-Control-Allow-Origin"), kAsset);
  // A short chain inside the limit still arrives.
  const auto short_chain = send("GET", std::string(kHopsPath) + "1");
  ASSERT_TRUE(short_chain);
  EXPECT_EQ(short_chain->status, 200);
  EXPECT_EQ(short_chain->body, "arrived");
}

TEST(StartProxy, ServingThreadThatCannotStartIsAnErrorNotAnAbort) {
  ProxySettings settings{"http://127.0.0.1:9"};
  settings.start_thread = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  const auto proxy = start_proxy(std::move(settings));
  ASSERT_FALSE(proxy.has_value());
  EXPECT_TRUE(proxy.error().starts_with("serving thread failed: ")) << proxy.error();
  EXPECT_GT(proxy.error().size(), std::string_view("serving thread failed: ").size());
}

}  // namespace
}  // namespace hx::auth_proxy::testing
