// What each page request is answered, and what of it reaches the upstream.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auth_proxy/proxy_fixture.h"
#include "halvanth/build_settings.h"
#include "platform/origins.h"

// The case tables are laid out by hand, a case a line where it fits.
// clang-format off

namespace hx::auth_proxy::testing {
namespace {

// Origins the proxy accepts: the asset origin and the service's app and apex origins over https,
// the latter two built from the service domain setting.
const std::string kAsset(hx::platform::kAssetOrigin);
const std::string kServicePage = std::string("https://app.") + hx::settings::kServiceDomain;
const std::string kServiceApex = std::string("https://") + hx::settings::kServiceDomain;

// What the upstream must record for a row; a content_type of nullopt means no Content-Type header
// arrived.
struct Forwarded {
  std::string method;
  std::string target;
  std::optional<std::string> content_type;
  std::string body;
};

// One row: the request the page sends, then the answer it must get and what the upstream must see.
// In every row an allow_origin of "*" goes with credentials false and an echoed origin with true.
struct Case {
  std::string name;
  std::string method;
  std::string target;
  httplib::Headers headers;
  std::string body;
  int status;
  std::optional<std::string> allow_origin;  // nullopt: no CORS headers at all
  bool credentials;
  std::optional<Forwarded> forwarded;  // nullopt: the upstream saw nothing
  // nullopt leaves the answer's body unchecked.
  std::optional<std::string> answer_body = std::nullopt;
  bool sends_large_form = false;  // sends large_form() as its body, and the upstream must get it whole
};

// A 20 MiB form, built by the first case that sends it: every test process of this binary
// builds the whole table, whichever case it runs.
const std::string& large_form() {
  // "b=" plus 20 MiB less 2 bytes makes exactly 20,971,520 bytes; the static local is built once,
  // on the first call, and kept for the process.
  static const std::string form = "b=" + std::string(20u * 1024 * 1024 - 2, 'y');
  return form;
}

std::vector<Case> cases() {
  // The upstream record of a bare GET /api/x, shared by the rows that forward one.
  const Forwarded plain_get{"GET", "/api/x", std::nullopt, ""};
  const std::string json = R"({"ok":true})";
  // An allowed Origin is echoed with credentials; an empty or absent one gets "*" without; a
  // foreign one, the service domain as prefix or suffix, plain http, "null" or an origin with a
  // path gets 403 with no CORS headers and nothing forwarded. Preflights are answered 204 by the
  // proxy and never forwarded, whatever the target. HEAD goes upstream as GET, the page's
  // held-name headers change neither method nor type, and upstream 401 and 500 come back with
  // their bodies.
  std::vector<Case> c = {
      {"asset_origin", "GET", "/api/me?x=1", {{"Origin", kAsset}}, "", 200, kAsset, true,
       Forwarded{"GET", "/api/me?x=1", std::nullopt, ""}, json},
      {"service_page_origin", "GET", "/auth/session", {{"Origin", kServicePage}}, "", 200,
       kServicePage, true, Forwarded{"GET", "/auth/session", std::nullopt, ""}},
      {"service_apex_origin", "GET", "/api/x", {{"Origin", kServiceApex}}, "", 200, kServiceApex,
       true, plain_get},
      {"foreign_origin", "GET", "/api/x", {{"Origin", "https://evil.example"}}, "", 403,
       std::nullopt, false, std::nullopt, ""},
      {"service_domain_as_prefix", "GET", "/api/x",
       {{"Origin", kServiceApex + ".evil.example"}}, "", 403, std::nullopt, false, std::nullopt},
      {"service_domain_as_suffix", "GET", "/api/x",
       {{"Origin", std::string("https://evil") + hx::settings::kServiceDomain}}, "", 403,
       std::nullopt, false, std::nullopt},
      {"plain_http_service_origin", "GET", "/api/x",
       {{"Origin", std::string("http://app.") + hx::settings::kServiceDomain}}, "", 403,
       std::nullopt, false, std::nullopt},
      {"null_origin", "GET", "/api/x", {{"Origin", "null"}}, "", 403, std::nullopt, false,
       std::nullopt},
      {"origin_with_path", "GET", "/api/x", {{"Origin", kServicePage + "/x"}}, "", 403,
       std::nullopt, false, std::nullopt},
      {"empty_origin", "GET", "/api/x", {{"Origin", ""}}, "", 200, "*", false, plain_get},
      {"missing_origin", "GET", "/api/x", {}, "", 200, "*", false, plain_get},
      {"preflight_allowed", "OPTIONS", "/anything", {{"Origin", kAsset}}, "", 204, kAsset, true,
       std::nullopt, ""},
      {"preflight_without_origin", "OPTIONS", "/api/x", {}, "", 204, "*", false, std::nullopt},
      {"preflight_foreign", "OPTIONS", "/api/x", {{"Origin", "https://evil.example"}}, "", 403,
       std::nullopt, false, std::nullopt},
      {"head_goes_as_get", "HEAD", "/api/x", {{"Origin", kAsset}}, "", 200, kAsset, true,
       plain_get},
      {"post_with_body_and_type", "POST", "/api/items",
       {{"Origin", kAsset}, {"Content-Type", "application/json"}}, R"({"a":1})", 200, kAsset, true,
       Forwarded{"POST", "/api/items", "application/json", R"({"a":1})"}},
      {"post_without_body_or_type", "POST", "/auth/logout", {{"Origin", kAsset}}, "", 200, kAsset,
       true, Forwarded{"POST", "/auth/logout", std::nullopt, ""}},
      {"put", "PUT", "/api/items/1", {{"Content-Type", "text/plain"}}, "v", 200, "*", false,
       Forwarded{"PUT", "/api/items/1", "text/plain", "v"}},
      {"patch", "PATCH", "/api/items/1", {{"Content-Type", "text/plain"}}, "p", 200, "*", false,
       Forwarded{"PATCH", "/api/items/1", "text/plain", "p"}},
      {"delete", "DELETE", "/api/items/1", {}, "", 200, "*", false,
       Forwarded{"DELETE", "/api/items/1", std::nullopt, ""}},
      // The names the proxy keeps a request's own method and type under, sent by the page.
      {"page_sends_the_held_names", "GET", "/api/x",
       {{"X-Halvanth-Held-Method", "DELETE"}, {"X-Halvanth-Held-Content-Type", "text/evil"}}, "", 200,
       "*", false, plain_get},
      {"upstream_401", "GET", "/api/status/401", {}, "", 401, "*", false,
       Forwarded{"GET", "/api/status/401", std::nullopt, ""}, "status body 401"},
      {"upstream_500", "GET", "/api/status/500", {}, "", 500, "*", false,
       Forwarded{"GET", "/api/status/500", std::nullopt, ""}, "status body 500"},
  };
  // Uploads reach the upstream raw, byte-exact, whatever their type and size.
  const std::string boundary = "----halvanth-test-boundary";
  const std::string multipart_type = "multipart/form-data; boundary=" + boundary;
  // The file part is built with the length-taking string constructor, so its NUL byte and the CR
  // LF and "--" bytes inside it stay data instead of ending the string.
  const std::string multipart =
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nnotes\r\n--" +
      boundary +
      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" +
      std::string("\x00\x01\xFF\r\n--\x80 binary", 16) + "\r\n--" + boundary + "--\r\n";
  const std::string form_type = "application/x-www-form-urlencoded";
  // 2 + 8998 bytes: a 9000-byte form, as the row's name says.
  const std::string small_form = "a=" + std::string(8998, 'x');
  c.push_back({"multipart_upload", "POST", "/api/upload",
               {{"Origin", kAsset}, {"Content-Type", multipart_type}}, multipart, 200, kAsset, true,
               Forwarded{"POST", "/api/upload", multipart_type, multipart}});
  c.push_back({"form_9000_bytes", "POST", "/api/form", {{"Content-Type", form_type}}, small_form,
               200, "*", false, Forwarded{"POST", "/api/form", form_type, small_form}});
  // The row's own and forwarded bodies stay empty: large_form() is sent in their place and
  // compared whole, and the empty-body Content-Length check is skipped for it.
  c.push_back({"form_20_mib", "PUT", "/api/form", {{"Content-Type", form_type}}, "", 200, "*", false,
               Forwarded{"PUT", "/api/form", form_type, ""}, std::nullopt, true});
  // A body on a GET is forwarded with its type, not dropped.
  c.push_back({"get_with_body", "GET", "/api/query", {{"Content-Type", "application/json"}},
               "{}", 200, "*", false, Forwarded{"GET", "/api/query", "application/json", "{}"}});
  // A dot segment, plain or escaped, would be resolved on the way (by the client, or by the
  // upstream) into a path outside "/api/" and "/auth/".
  for (const std::string target : {"/api", "/apix", "/API/x", "/authx", "/", "/auth",
                                    "/api/../admin", "/auth/x/../../admin", "/api/./x",
                                    "/api/%2e%2E/admin", "/api/.%2e", "/auth/%2E?x=1"}) {
    // Each target gets 404 "not found" and is never forwarded; "/apix" and "/authx" show the
    // prefix must end at a slash, "/API/x" that case counts, and the escaped rows that "%2e"
    // counts as a dot in either case.
    c.push_back({"not_found " + target, "GET", target, {{"Origin", kAsset}}, "", 404,
                 std::nullopt, false, std::nullopt, "not found"});
  }
  return c;
}

// Parameters print by name alone, so a failing row is reported by its name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ForwardingTable : public ProxyTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ForwardingTable, AnswersAndForwardsAsTheTableSays) {
  const Case& c = GetParam();
  // The 20 MiB form comes from large_form() here, so no row holds a copy of it.
  const auto res = send(c.method, c.target, c.headers, c.sends_large_form ? large_form() : c.body);
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, c.status);
  if (c.answer_body) {
    EXPECT_EQ(res->body, *c.answer_body);
  }
  // An absent allow_origin means no CORS header may appear; a present one brings the fixed method
  // and header lists and Vary: Origin.
  EXPECT_EQ(header_of(*res, "Access-Control-Allow-Origin"), c.allow_origin);
  if (c.allow_origin) {
    EXPECT_EQ(header_of(*res, "Access-Control-Allow-Methods"),
              "GET, POST, PUT, DELETE, PATCH, OPTIONS");
    EXPECT_EQ(header_of(*res, "Access-Control-Allow-Headers"), "content-type, authorization");
    EXPECT_EQ(header_of(*res, "Vary"), "Origin");
  } else {
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Methods"));
    EXPECT_FALSE(res->has_header("Vary"));
  }
  EXPECT_EQ(header_of(*res, "Access-Control-Allow-Credentials"),
            c.credentials ? std::optional<std::string>("true") : std::nullopt);
  if (c.status == 404) {
    EXPECT_EQ(header_of(*res, "Content-Type"), "text/plain; charset=UTF-8");
  }

  const auto seen = upstream_.seen();
  if (!c.forwarded) {
    // googletest evaluates the streamed message only when the expectation fails, so seen.front()
    // is reached only when seen is not empty.
    EXPECT_TRUE(seen.empty()) << "the upstream saw " << seen.front().method << " "
                              << seen.front().target;
    return;
  }
  ASSERT_EQ(seen.size(), 1u);
  const auto& up = seen.front();
  EXPECT_EQ(up.method, c.forwarded->method);
  EXPECT_EQ(up.target, c.forwarded->target);
  EXPECT_EQ(up.header("Content-Type"), c.forwarded->content_type);
  if (c.sends_large_form) {
    EXPECT_TRUE(up.body == large_form()) << "the upstream got another body";
  } else {
    EXPECT_EQ(up.body, c.forwarded->body);
  }
  // The upstream gets the proxy's own Origin and Referer, the upstream origin and that origin plus
  // "/", whatever the page sent.
  EXPECT_EQ(up.header("Origin"), upstream_.origin());
  EXPECT_EQ(up.header("Referer"), upstream_.origin() + "/");
  // An empty body may go with no Content-Length or with 0; the message dereferences length only on
  // failure, which needs length to be set.
  if (!c.sends_large_form && c.forwarded->body.empty()) {
    const auto length = up.header("Content-Length");
    EXPECT_TRUE(!length || *length == "0") << *length;
  }
}

INSTANTIATE_TEST_SUITE_P(Requests, ForwardingTable, ::testing::ValuesIn(cases()),
                         [](const auto& info) {
                           // googletest allows only letters, digits and underscores in parameter
                           // names, so "not_found /api/../admin" becomes
                           // "not_found__api____admin".
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// The page's own cookie, bearer token and custom header are all withheld from the upstream.
TEST_F(ProxyTest, PageCookieAndAuthorizationNeverReachTheUpstream) {
  const auto res = send("GET", "/api/me",
                        {{"Origin", kAsset},
                         {"Cookie", "page=1"},
                         {"Authorization", "Bearer page-token"},
                         {"X-Custom", "page"}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const auto seen = upstream_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Cookie"), std::nullopt);
  EXPECT_EQ(seen[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(seen[0].header("X-Custom"), std::nullopt);
}

// An upstream Content-Type with bytes outside visible ASCII is dropped, no
// X-Halvanth-No-Content-Type header reaches the page, and the next answer still carries its normal
// type.
TEST_F(ProxyTest, UpstreamContentTypeOutsideVisibleAsciiIsDropped) {
  const auto res = send("GET", kBadTypePath);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "typed");
  EXPECT_FALSE(res->has_header("Content-Type"));
  EXPECT_FALSE(res->has_header("X-Halvanth-No-Content-Type"));
  const auto ok = send("GET", "/api/x");
  ASSERT_TRUE(ok);
  EXPECT_EQ(header_of(*ok, "Content-Type"), "application/json");
}

// The typed redirect is followed to kUntypedPath, the second request seen; the final untyped
// answer must not take the redirect's Content-Type.
TEST_F(ProxyTest, RedirectsTypeIsNotKeptForAnUntypedAnswer) {
  const auto res = send("GET", kTypedRedirectPath);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "");
  EXPECT_EQ(header_of(*res, "Content-Type"), std::nullopt);
  ASSERT_EQ(upstream_.seen().size(), 2u);
  EXPECT_EQ(upstream_.seen()[1].target, kUntypedPath);
}

// A page's Range header is not forwarded, and both a 200 and a 401 answer come back whole with no
// Content-Range.
TEST_F(ProxyTest, PageRangeHeaderNeitherForwardedNorCutsTheAnswer) {
  for (const std::string path : {"/api/x", "/api/status/401"}) {
    const auto res = send("GET", path, {{"Range", "bytes=0-3"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, path == "/api/x" ? 200 : 401) << path;
    EXPECT_EQ(res->body, path == "/api/x" ? R"({"ok":true})" : "status body 401") << path;
    EXPECT_FALSE(res->has_header("Content-Range")) << path;
  }
  for (const auto& seen : upstream_.seen()) EXPECT_EQ(seen.header("Range"), std::nullopt);
}

// The origin is joined to the target as a string: origin plus "/" with "/api/x" gives the target
// "//api/x", and the Referer, that origin plus "/", ends in two slashes.
TEST_F(ProxyTest, OriginEndingInSlashIsUsedAsWritten) {
  start_with(upstream_.origin() + "/");
  const auto res = send("GET", "/api/x");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  const auto seen = upstream_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "//api/x");
  EXPECT_EQ(seen[0].header("Origin"), upstream_.origin() + "/");
  EXPECT_EQ(seen[0].header("Referer"), upstream_.origin() + "//");
}

// With an empty origin every forward fails; the 502 is plain text with a message after the prefix,
// and keeps the CORS headers for the allowed page origin.
TEST_F(ProxyTest, EmptyOriginFailsEveryForwardWith502) {
  start_with("");
  const auto res = send("GET", "/api/x", {{"Origin", kAsset}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 502);
  EXPECT_TRUE(res->body.starts_with("auth_proxy upstream error: ")) << res->body;
  EXPECT_GT(res->body.size(), std::string("auth_proxy upstream error: ").size());
  EXPECT_EQ(header_of(*res, "Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(header_of(*res, "Access-Control-Allow-Origin"), kAsset);
  EXPECT_EQ(header_of(*res, "Access-Control-Allow-Credentials"), "true");
}

// The proxy asks the upstream for gzip and hands the page the decoded text with no
// Content-Encoding header.
TEST_F(ProxyTest, GzipAnswerReachesThePageDecoded) {
  const auto res = send("GET", kGzipPath, {{"Origin", kAsset}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, kGzipText);
  EXPECT_FALSE(res->has_header("Content-Encoding"));
  const auto seen = upstream_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].header("Accept-Encoding").value_or("").find("gzip"), std::string::npos);
}

TEST_F(ProxyTest, LargeBinaryBodyWithNulBytesArrivesByteExact) {
  // 26,214,400 bytes, posted to kEchoPath and checked on the way up and on the way back.
  constexpr size_t kSize = 25 * 1024 * 1024;
  std::string body(kSize, '\0');
  std::uint32_t state = 0x9E3779B9u;
  for (size_t i = 0; i < kSize; ++i) {
    // A linear congruential step from a fixed seed gives the same bytes every run; each kept byte
    // takes the top byte of the state.
    state = state * 1664525u + 1013904223u;
    // Every 7th byte stays NUL so the body is full of them wherever it gets cut.
    if (i % 7 != 0) body[i] = static_cast<char>(state >> 24);
  }
  const auto res = send("POST", kEchoPath,
                        {{"Origin", kAsset}, {"Content-Type", "application/octet-stream"}}, body);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  const auto seen = upstream_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body.size(), kSize);
  EXPECT_TRUE(seen[0].body == body) << "the upstream got different bytes";
  EXPECT_EQ(res->body.size(), kSize);
  EXPECT_TRUE(res->body == body) << "the page got different bytes back";
}

// Six threads send to kSlowPath at once; each must get 200, the upstream must see six requests,
// and a max_in_flight of 1 shows it never held two at a time. answered is atomic as the threads
// bump it concurrently.
TEST_F(ProxyTest, RequestsReachTheUpstreamOneAtATime) {
  constexpr int kRequests = 6;
  std::vector<std::thread> pages;
  std::atomic<int> answered{0};
  for (int i = 0; i < kRequests; ++i) {
    pages.emplace_back([&] {
      const auto res = send("GET", kSlowPath);
      if (res && res->status == 200) ++answered;
    });
  }
  for (auto& page : pages) page.join();
  EXPECT_EQ(answered.load(), kRequests);
  EXPECT_EQ(upstream_.seen().size(), static_cast<size_t>(kRequests));
  EXPECT_EQ(upstream_.max_in_flight(), 1);
}

}  // namespace
}  // namespace hx::auth_proxy::testing
// clang-format on
