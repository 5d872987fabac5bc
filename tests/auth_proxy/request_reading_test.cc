// How much of a request the server takes in: its head under one bound and one deadline, and a
// body only once the request may use the proxy. Each row counts bytes, not time: the client
// writes without blocking while it reads the answer, and notes how far it got before the server
// closed the connection.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "auth_proxy/counting_client.h"
#include "auth_proxy/proxy_fixture.h"
#include "platform/origins.h"

namespace hx::auth_proxy::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kPiece = 64 * 1024;

std::string body_of(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

enum class Framing { length, chunked, unended_line, unended_chunk_line };
enum class Outcome { refused, head_too_large, malformed_head, malformed_body, forwarded };

struct Case {
  const char* name;
  // The head without its framing header and blank line: "{s}" stands for "/" and the secret,
  // "{port}" for the proxy's port, "{asset}" for our pages' origin.
  std::string head;
  Framing framing;
  std::size_t pieces;  // of 64 KiB each
  Outcome outcome;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

Request request_of(const Case& c, const std::string& head) {
  const std::string zeros(kPiece, '\0');
  switch (c.framing) {
    case Framing::length:
      return {fmt::format("{}Content-Length: {}\r\n\r\n", head, c.pieces * kPiece), zeros, c.pieces, ""};
    case Framing::chunked:
      return {head + "Transfer-Encoding: chunked\r\n\r\n", fmt::format("{:x}\r\n{}\r\n", kPiece, zeros),
              c.pieces, "0\r\n\r\n"};
    case Framing::unended_chunk_line:
      // A chunk-size line whose extension goes on past what the body's buffer holds.
      return {head + "Transfer-Encoding: chunked\r\n\r\n1;x=", std::string(kPiece, 'a'), c.pieces, ""};
    case Framing::unended_line: break;
  }
  return {head, std::string(kPiece, 'a'), c.pieces, ""};
}

constexpr std::size_t k64MiB = 1024;  // pieces
constexpr std::size_t k20MiB = 320;
constexpr std::size_t k1MiB = 16;

const std::string kExpectContinue = "Expect: 100-continue\r\n";
const std::string kNoSecret = "POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n";
const std::string kAdmitted =
    "POST {s}/api/upload HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nOrigin: {asset}\r\n"
    "Content-Type: application/octet-stream\r\nConnection: close\r\n";

const Case kCases[] = {
    {"no_secret", kNoSecret, Framing::length, k64MiB, Outcome::refused},
    {"no_secret_chunked", kNoSecret, Framing::chunked, k64MiB, Outcome::refused},
    // The interim answer would ask for the body: a refused request never gets it.
    {"no_secret_expecting_continue", kNoSecret + kExpectContinue, Framing::length, k64MiB, Outcome::refused},
    {"foreign_host", "POST {s}/api/upload HTTP/1.1\r\nHost: evil.example:{port}\r\n", Framing::length, k64MiB,
     Outcome::refused},
    {"foreign_origin",
     "POST {s}/api/upload HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nOrigin: https://evil.example\r\n",
     Framing::length, k64MiB, Outcome::refused},
    {"request_line_without_end", "GET /", Framing::unended_line, k1MiB, Outcome::head_too_large},
    {"malformed_head", "POST {s}/api/upload HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nno field here\r\n",
     Framing::length, k64MiB, Outcome::malformed_head},
    {"admitted", kAdmitted, Framing::length, k20MiB, Outcome::forwarded},
    {"admitted_chunked", kAdmitted, Framing::chunked, k20MiB, Outcome::forwarded},
    {"admitted_expecting_continue", kAdmitted + kExpectContinue, Framing::length, k20MiB, Outcome::forwarded},
    {"admitted_chunk_line_without_end", kAdmitted, Framing::unended_chunk_line, k1MiB,
     Outcome::malformed_body},
};

class RequestReading : public ProxyTest, public ::testing::WithParamInterface<Case> {};

TEST_P(RequestReading, TakesInABodyOnlyOnceTheRequestIsAdmitted) {
  const Case& c = GetParam();
  const auto port = proxy_->port();
  const Request request =
      request_of(c, fmt::format(fmt::runtime(c.head), fmt::arg("s", secret_path()), fmt::arg("port", port),
                                fmt::arg("asset", hx::platform::kAssetOrigin)));
  Client client(port);
  const Exchange seen = client.exchange(request);
  const std::string head = seen.answer.substr(0, seen.answer.find("\r\n\r\n"));
  const auto upstream = upstream_.seen();
  switch (c.outcome) {
    case Outcome::refused:
      EXPECT_TRUE(seen.answer.starts_with("HTTP/1.1 403 ")) << head;
      EXPECT_EQ(body_of(seen.answer), "");
      EXPECT_EQ(head.find("Access-Control-"), std::string::npos) << head;
      break;
    case Outcome::head_too_large:
      EXPECT_TRUE(seen.answer.starts_with("HTTP/1.1 431 ") || seen.answer.starts_with("HTTP/1.1 400 "))
          << head;
      break;
    case Outcome::malformed_head:
    case Outcome::malformed_body: EXPECT_TRUE(seen.answer.starts_with("HTTP/1.1 400 ")) << head; break;
    case Outcome::forwarded: {
      // An admitted request that waits for the interim answer gets it first.
      const bool continued = c.head.find(kExpectContinue) != std::string::npos;
      EXPECT_TRUE(seen.answer.starts_with(std::string(continued ? "HTTP/1.1 100 Continue\r\n\r\n" : "") +
                                          "HTTP/1.1 200 "))
          << head;
      EXPECT_EQ(seen.written, request.size());
      ASSERT_EQ(upstream.size(), 1u);
      EXPECT_EQ(upstream[0].body.size(), c.pieces * kPiece);
      EXPECT_TRUE(std::ranges::all_of(upstream[0].body, [](char b) { return b == '\0'; }))
          << "the upstream got other bytes";
      return;
    }
  }
  EXPECT_TRUE(seen.closed) << "the connection stayed open";
  EXPECT_LT(seen.written, request.size()) << "the server took in the whole request";
  EXPECT_TRUE(upstream.empty()) << "the upstream saw " << upstream.front().method << " "
                                << upstream.front().target;
}

INSTANTIATE_TEST_SUITE_P(Requests, RequestReading, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProxyTest, HalfHeadIsClosedAndHoldsUpNoOtherConnection) {
  // More half heads waiting than a server with a thread for each connection has threads, all
  // held at once.
  constexpr int kHalfHeads = 200;
  ProxySettings settings{upstream_.origin()};
  settings.request_head_deadline = 3s;
  settings.connection_bound = kHalfHeads + 8;
  start_with(std::move(settings));
  const auto port = proxy_->port();
  const std::string half =
      fmt::format("GET {}/api/half HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", secret_path(), port);
  std::vector<std::unique_ptr<Client>> waiting;
  for (int i = 0; i < kHalfHeads; ++i) {
    waiting.push_back(std::make_unique<Client>(port));
    waiting.back()->send_all(half);
  }
  // A request of our page on another connection is answered while every half head is still
  // open and unanswered.
  Client page(port);
  const Exchange answered = page.exchange(whole(fmt::format(
      "GET {}/api/x HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", secret_path(), port)));
  EXPECT_TRUE(answered.answer.starts_with("HTTP/1.1 200 ")) << answered.answer;
  int quiet = 0;
  for (auto& client : waiting) quiet += client->quiet() ? 1 : 0;
  EXPECT_EQ(quiet, kHalfHeads) << "half heads closed or answered before the page's answer";
  // Then, at the head deadline, every half head has its connection closed, unanswered.
  int closed_unanswered = 0;
  for (auto& client : waiting) {
    const Exchange ended = client->exchange(Request{});
    closed_unanswered += ended.closed && ended.answer.empty() ? 1 : 0;
  }
  EXPECT_EQ(closed_unanswered, kHalfHeads);
  const auto seen = upstream_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/api/x");
}

// A body cut by the end of the stream will never be whole: its connection closes at once, not
// at the idle limit (5 s).
TEST_F(ProxyTest, ABodyCutByTheEndOfTheStreamClosesItsConnectionAtOnce) {
  const auto port = proxy_->port();
  Client page(port);
  page.send_all(
      fmt::format("POST {}/api/upload HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: 100\r\n\r\n{}",
                  secret_path(), port, std::string(50, 'a')));
  page.end_sending();
  const Exchange seen = page.exchange(Request{}, 2s);
  EXPECT_TRUE(seen.closed) << "the connection was still open 2 s after the end of the stream";
  EXPECT_EQ(seen.answer, "");
}

}  // namespace
}  // namespace hx::auth_proxy::testing
