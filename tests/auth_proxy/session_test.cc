// The proxy's own cookie jar, and the production start with its published endpoint.
#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "auth_proxy/log_capture.h"
#include "auth_proxy/proxy_fixture.h"
#include "halvanth/build_settings.h"

namespace hx::auth_proxy::testing {
namespace {

// Returns the Cookie header of a recorded request whose target matches exactly, query included, or
// "" when that request carried none. When no request matches, it records a non-fatal failure and
// returns "", so the test goes on and its comparison fails as well.
std::string cookie_seen_at(const std::vector<SeenRequest>& seen, const std::string& target) {
  for (const auto& req : seen) {
    if (req.target == target) return req.header("Cookie").value_or("");
  }
  ADD_FAILURE() << "the upstream never saw " << target;
  return {};
}

// The upstream answers kLoginPath with Set-Cookie "session=abc". The jar keeps it inside the
// proxy, so the page never sees Set-Cookie. The request before sign-in carries no cookie, and the
// later one carries only the jar's cookie: the page's own "page=1" is absent from what the
// upstream saw.
TEST_F(ProxyTest, CookieSetBySignInIsSentWithLaterRequests) {
  const auto me_before = send("GET", "/api/me?before");
  ASSERT_TRUE(me_before);
  const auto login = send("POST", kLoginPath, {{"Content-Type", "application/json"}}, "{}");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 200);
  EXPECT_FALSE(login->has_header("Set-Cookie")) << "the session must stay in the proxy";
  const auto me = send("GET", "/api/me", {{"Cookie", "page=1"}});
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
  const auto seen = upstream_.seen();
  EXPECT_EQ(cookie_seen_at(seen, "/api/me?before"), "");
  EXPECT_EQ(cookie_seen_at(seen, "/api/me"), "session=abc");
}

// The upstream answers kLoginRedirectPath with a 302 to kLandingPath and sets "redir=xyz". The
// proxy follows the redirect itself, so the page gets the landing's 200 "landed", and the cookie
// set on the redirect goes with the landing request and with every later one.
TEST_F(ProxyTest, CookieSetOnARedirectIsKeptAndTheRedirectFollowed) {
  const auto login = send("GET", kLoginRedirectPath);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 200);
  EXPECT_EQ(login->body, "landed");
  const auto me = send("GET", "/api/me");
  ASSERT_TRUE(me);
  const auto seen = upstream_.seen();
  // Three requests: the redirect, the landing the proxy fetched, and /api/me. The page itself
  // never asks for the landing.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, kLoginRedirectPath);
  EXPECT_EQ(seen[1].target, kLandingPath);
  EXPECT_EQ(cookie_seen_at(seen, kLandingPath), "redir=xyz");
  EXPECT_EQ(cookie_seen_at(seen, "/api/me"), "redir=xyz");
}

// start_with drops the first proxy before starting a second one against the same upstream. The
// session the first proxy's sign-in stored must not reach /api/me through the second.
TEST_F(ProxyTest, NewProxyStartsWithAnEmptyJar) {
  ASSERT_TRUE(send("GET", kLoginPath));
  ASSERT_EQ(cookie_seen_at(upstream_.seen(), kLoginPath), "");
  start_with(upstream_.origin());
  ASSERT_TRUE(send("GET", "/api/me"));
  EXPECT_EQ(cookie_seen_at(upstream_.seen(), "/api/me"), "");
}

// Each process may start the production proxy once; this test owns that start.
TEST(StartAuthProxy, PublishesTheEndpointOnceItServesAndLogsTheInfoLine) {
  Upstream upstream;
  LogCapture log;
  ASSERT_EQ(::setenv("HALVANTH_API_ORIGIN", upstream.origin().c_str(), 1), 0);
  // The endpoint cell is empty before the start and is set once per process, so this must be the
  // only test in its process that starts the production proxy.
  EXPECT_EQ(proxy_endpoint(), std::nullopt);

  start_auth_proxy();
  const auto endpoint = proxy_endpoint();
  ASSERT_TRUE(endpoint.has_value());
  EXPECT_EQ(endpoint->secret.size(), 64u);
  EXPECT_NE(log.text().find(
                fmt::format("halvanth_desktop_lib::auth_proxy|info|auth_proxy: 127.0.0.1:{} \u2192 {}\n",
                            endpoint->port, upstream.origin())),
            std::string::npos)
      << log.text();
  // The whole captured log is searched for the secret's text, not only the info line.
  EXPECT_EQ(log.text().find(endpoint->secret), std::string::npos) << "the secret is never logged";

  // Published means served: the very first request under the secret goes through, and
  // nothing goes through without it.
  httplib::Client client("127.0.0.1", endpoint->port);
  // A target without the secret prefix gets 403. The upstream's count of one below shows it was
  // not forwarded.
  const auto bare = client.Get("/api/first");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 403);
  const auto res = client.Get("/" + endpoint->secret + "/api/first");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The proxy strips "/" and the secret before forwarding, so the upstream sees the bare target.
  ASSERT_EQ(upstream.seen().size(), 1u);
  EXPECT_EQ(upstream.seen()[0].target, "/api/first");

  // The log is kept as text so that it can be compared after a second start, which must change
  // neither the endpoint nor the log.
  const auto lines = log.text();
  start_auth_proxy();
  EXPECT_EQ(proxy_endpoint(), endpoint);
  EXPECT_EQ(log.text(), lines) << "a second start must do nothing";
  ::unsetenv("HALVANTH_API_ORIGIN");
}

struct OriginCase {
  const char* name;
  // nullopt stands for the variable being unset; `expected` is what upstream_origin_from_env must
  // return.
  std::optional<std::string> variable;
  std::string expected;
};

class UpstreamOrigin : public ::testing::TestWithParam<OriginCase> {};

// Per the cases, an unset variable falls back to kWebOrigin, and so does one that is not valid
// UTF-8 (a stray byte, an overlong form, a surrogate, a cut sequence). Valid text comes back
// verbatim, even when it is empty, has spaces around it or holds multi-byte characters.
TEST_P(UpstreamOrigin, ComesFromTheVariableWhenItIsValidText) {
  const auto& c = GetParam();
  if (c.variable) {
    ASSERT_EQ(::setenv("HALVANTH_API_ORIGIN", c.variable->c_str(), 1), 0);
  } else {
    ::unsetenv("HALVANTH_API_ORIGIN");
  }
  EXPECT_EQ(upstream_origin_from_env(), c.expected);
  ::unsetenv("HALVANTH_API_ORIGIN");
}

INSTANTIATE_TEST_SUITE_P(
    Variable, UpstreamOrigin,
    ::testing::Values(OriginCase{"unset", std::nullopt, hx::settings::kWebOrigin},
                      OriginCase{"empty", "", ""},
                      OriginCase{"verbatim", " http://127.0.0.1:9/ ", " http://127.0.0.1:9/ "},
                      OriginCase{"unicode",
                                 "https://b\xC3\xBC"
                                 "cher.example",
                                 "https://b\xC3\xBC"
                                 "cher.example"},
                      OriginCase{"invalid_byte", "https://\xFF.example", hx::settings::kWebOrigin},
                      OriginCase{"overlong", "https://\xC0\xAF.example", hx::settings::kWebOrigin},
                      OriginCase{"surrogate", "https://\xED\xA0\x80.example", hx::settings::kWebOrigin},
                      OriginCase{"cut_short", "https://x\xE2\x82", hx::settings::kWebOrigin}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hx::auth_proxy::testing
