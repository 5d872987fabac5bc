// The port is open to every account and every web page on the machine; only requests under
// the launch's secret path segment, which only our pages are handed, reach the proxy's table.
#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "auth_proxy/log_capture.h"
#include "auth_proxy/proxy_fixture.h"
#include "platform/origins.h"

namespace hx::auth_proxy::testing {
namespace {

using namespace std::chrono_literals;

const std::string kAsset(hx::platform::kAssetOrigin);

// The launch secret with its last digit changed: right length, another value.
std::string last_digit_changed(std::string secret) {
  secret.back() = secret.back() == '0' ? '1' : '0';
  return secret;
}

// How a client writes the target of `path` (which may carry a query), given the secret.
struct Segment {
  const char* name;
  std::function<std::string(const std::string& secret, const std::string& path)> target;
  bool admitted;
};

std::string with_query(const std::string& path, const std::string& pair) {
  return path + (path.find('?') == std::string::npos ? "?" : "&") + pair;
}

const Segment kSegments[] = {
    {"none", [](const std::string&, const std::string& p) { return p; }, false},
    {"wrong", [](const std::string&, const std::string& p) { return "/wrong" + p; }, false},
    {"right_length_other_value",
     [](const std::string& s, const std::string& p) { return "/" + last_digit_changed(s) + p; }, false},
    {"other_case", [](const std::string& s, const std::string& p) { return "/" + upper_case(s) + p; }, false},
    {"as_query_parameter",
     [](const std::string& s, const std::string& p) { return with_query(p, "secret=" + s); }, false},
    {"one_character_short", [](const std::string& s, const std::string& p) { return "/" + s.substr(1) + p; },
     false},
    {"one_character_long", [](const std::string& s, const std::string& p) { return "/" + s + "0" + p; },
     false},
    {"second_segment", [](const std::string& s, const std::string& p) { return "/x/" + s + p; }, false},
    // Every prefix of the secret, down to none at all, is worth nothing.
    {"empty", [](const std::string&, const std::string& p) { return "/" + p; }, false},
    {"first_half",
     [](const std::string& s, const std::string& p) { return "/" + s.substr(0, s.size() / 2) + p; }, false},
    {"right", [](const std::string& s, const std::string& p) { return "/" + s + p; }, true},
};

// What a second client asks for: a read, a sign-in that would replace the session, a preflight.
struct Call {
  const char* name;
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;
  int admitted_status;
  bool forwarded;  // when admitted
};

const Call kCalls[] = {
    {"get_api", "GET", "/api/me?x=1", {}, "", 200, true},
    {"post_auth", "POST", "/auth/login", {{"Content-Type", "application/json"}}, R"({"u":1})", 200, true},
    {"options", "OPTIONS", "/api/me", {{"Origin", kAsset}}, "", 204, false},
};

void PrintTo(const Segment& s, std::ostream* os) { *os << s.name; }
void PrintTo(const Call& c, std::ostream* os) { *os << c.name; }

class SecretSegment : public ProxyTest, public ::testing::WithParamInterface<std::tuple<Segment, Call>> {};

TEST_P(SecretSegment, OnlyTheRightOneReachesTheTable) {
  const auto& [segment, call] = GetParam();
  const std::string target = segment.target(proxy_->secret(), call.path);
  const auto res = send_as_written(call.method, target, call.headers, call.body);
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  const auto seen = upstream_.seen();
  if (!segment.admitted) {
    EXPECT_EQ(res->status, 403);
    EXPECT_EQ(res->body, "");
    for (const auto& [name, value] : res->headers) {
      EXPECT_FALSE(name.starts_with("Access-Control-")) << name << ": " << value;
    }
    EXPECT_FALSE(res->has_header("Vary"));
    EXPECT_TRUE(seen.empty()) << "the upstream saw " << seen.front().method << " " << seen.front().target;
    return;
  }
  EXPECT_EQ(res->status, call.admitted_status);
  const auto origin = call.headers.contains("Origin") ? kAsset : std::string("*");
  EXPECT_EQ(header_of(*res, "Access-Control-Allow-Origin"), origin);
  if (!call.forwarded) {
    EXPECT_TRUE(seen.empty());
    return;
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, call.method);
  EXPECT_EQ(seen[0].target, call.path) << "the secret segment is taken off before forwarding";
  EXPECT_EQ(seen[0].body, call.body);
}

INSTANTIATE_TEST_SUITE_P(Requests, SecretSegment,
                         ::testing::Combine(::testing::ValuesIn(kSegments), ::testing::ValuesIn(kCalls)),
                         [](const auto& info) {
                           return fmt::format("{}_{}", std::get<0>(info.param).name,
                                              std::get<1>(info.param).name);
                         });

TEST_F(ProxyTest, EveryProxyMakesASecretOfItsOwn) {
  const std::string first = proxy_->secret();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  start_with(upstream_.origin());
  EXPECT_NE(proxy_->secret(), first);
  // The old secret is worth nothing to the new proxy.
  const auto res = send_as_written("GET", "/" + first + "/api/x");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_TRUE(upstream_.seen().empty());
}

// The segment that is taken off is the first one only: the rest of the target, a second
// copy of the secret included, goes upstream as the page wrote it.
TEST_F(ProxyTest, OnlyTheFirstSegmentIsTakenOff) {
  const std::string again = secret_path() + "/x";
  for (const std::string& path : {"/api/x" + again, "/auth/y?next=" + again}) {
    const auto res = send("GET", path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << path;
  }
  const auto seen = upstream_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/api/x" + again);
  EXPECT_EQ(seen[1].target, "/auth/y?next=" + again);
  // The secret alone, or with a query only, is no forwarded target.
  for (const std::string& target : {secret_path(), secret_path() + "/", secret_path() + "?api/"}) {
    const auto res = send_as_written("GET", target);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << target;
  }
  EXPECT_EQ(upstream_.seen().size(), 2u);
}

TEST_F(ProxyTest, SecretReachesNoLogLineErrorTextOrUpstream) {
  LogCapture log;
  start_with(upstream_.origin(), kUpstreamTimeout, 1s);
  const std::string secret = proxy_->secret();
  const auto stalled = send("GET", kStallBodyPath, {{"Origin", kAsset}});
  ASSERT_TRUE(stalled);
  EXPECT_EQ(stalled->status, 502);
  const auto missing = send("GET", "/nothing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  upstream_.release();
  EXPECT_NE(log.text().find(std::string("|warning|auth_proxy: upstream body failed for GET ") +
                            kStallBodyPath + ":"),
            std::string::npos)
      << log.text();
  start_with("");
  const auto failed = send("GET", "/api/x");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 502);
  for (const auto& text : {log.text(), stalled->body, missing->body, failed->body}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_EQ(text.find(proxy_->secret()), std::string::npos) << text;
  }
  for (const auto& seen : upstream_.seen()) {
    EXPECT_EQ(seen.target.find(secret), std::string::npos) << seen.target;
    for (const auto& [name, value] : seen.headers) EXPECT_EQ(value.find(secret), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace hx::auth_proxy::testing
