// The injected script runs in a real JavaScript engine (Node's V8) against a fake window.
#include "shell/page_load_hook.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>

#include "halvanth/build_settings.h"
#include "shell/unit/temp_dir.h"

namespace {

using nlohmann::json;

// Each single quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s' for the
// shell.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Evaluates `script` `loads` times in one fake document, then sends `requests` through fetch.
json run_in_node(const std::string& script, int loads, const json& requests) {
  // The temporary folder holds the script file and lives until the function returns, after node
  // has finished.
  const hx::test::TempDir dir;
  const auto file = dir.path() / "injected.js";
  std::ofstream(file) << script;
  // Runs node on fetch_patch.js with the script file, the number of loads and the requests as
  // JSON. Each argument is quoted.
  const std::string command =
      "node " + shell_quote(std::string(HALVANTH_SOURCE_DIR) + "/tests/shell/unit/fetch_patch.js") + " " +
      shell_quote(file.string()) + " " + std::to_string(loads) + " " + shell_quote(requests.dump());
  // The pclose deleter closes the pipe and waits for node on every return path.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
  // This is EXPECT rather than ASSERT because the function returns a value. With no pipe the loop
  // is skipped, and parsing the empty output throws, which fails the test.
  EXPECT_TRUE(pipe);
  std::string output;
  std::array<char, 4096> buffer{};
  // Reading stops when fread returns 0, at end of output or on error.
  while (pipe) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe.get());
    if (got == 0) break;
    output.append(buffer.data(), got);
  }
  // The script's whole output must be one JSON document with the base, patched, relay and results
  // fields.
  return json::parse(output);
}

const hx::auth_proxy::ProxyEndpoint kProxy{
    43117, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"};
// The page's requests go under the launch secret; the relay's base has none.
const std::string kBase = "http://127.0.0.1:43117/" + kProxy.secret;

TEST(FetchPatch, RewritesOnlyRelativeApiAndAuthRequests) {
  // Only a string starting with lowercase "/api/" or "/auth/" is rewritten. "/apis", a bare
  // "/api", a missing or leading-space slash, other case, absolute or protocol-relative URLs, and
  // "/v1/api/x" all pass through unchanged.
  const json requests = {"/api/x",
                         "/auth/login?next=/",
                         "/apis",
                         "/api",
                         "api/x",
                         "/API/x",
                         "/Auth/x",
                         "https://other.test/api/x",
                         "//cdn.test/api/x",
                         " /api/x",
                         "/v1/api/x"};
  const json out = run_in_node(hx::shell::page_load_script(kProxy, std::nullopt), 1, requests);
  EXPECT_EQ(out["base"], kBase);
  EXPECT_EQ(out["patched"], true);
  EXPECT_EQ(out["relay"], nullptr);
  const std::vector<std::string> expected = {kBase + "/api/x",
                                             kBase + "/auth/login?next=/",
                                             "/apis",
                                             "/api",
                                             "api/x",
                                             "/API/x",
                                             "/Auth/x",
                                             "https://other.test/api/x",
                                             "//cdn.test/api/x",
                                             " /api/x",
                                             "/v1/api/x"};
  ASSERT_EQ(out["results"].size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(requests[i].dump());
    const auto& r = out["results"][i];
    // Each call reaches the underlying fetch exactly once, keeps its init object, and returns that
    // fetch's response.
    EXPECT_EQ(r["kind"], "string");
    EXPECT_EQ(r["url"], expected[i]);
    EXPECT_EQ(r["calls"], 1);
    EXPECT_EQ(r["initKept"], true);
    EXPECT_EQ(r["returned"], "response");
  }
}

// An object whose url is a relative API or auth path becomes a new request under the base. The
// original object is passed as the options. Other objects are passed through with their url
// unchanged.
TEST(FetchPatch, RequestLikeObjectsWithARelativeApiUrlBecomeNewRequests) {
  const json requests = {{{"url", "/api/items"}},
                         {{"url", "/auth/x"}},
                         {{"url", "/other"}},
                         {{"url", "https://x.test/api/y"}},
                         {{"urlObject", "https://x.test/api/y"}},
                         {{"nourl", 1}}};
  const json out = run_in_node(hx::shell::page_load_script(kProxy, std::nullopt), 1, requests);
  const auto& r = out["results"];
  EXPECT_EQ(r[0]["kind"], "request");
  EXPECT_EQ(r[0]["url"], kBase + "/api/items");
  EXPECT_EQ(r[0]["optionsAreOldInput"], true);
  EXPECT_EQ(r[0]["initKept"], true);
  EXPECT_EQ(r[1]["kind"], "request");
  EXPECT_EQ(r[1]["url"], kBase + "/auth/x");
  EXPECT_EQ(r[2]["kind"], "object");
  EXPECT_EQ(r[2]["url"], "/other");
  EXPECT_EQ(r[3]["kind"], "object");
  EXPECT_EQ(r[3]["url"], "https://x.test/api/y");
  EXPECT_EQ(r[4]["kind"], "url");
  EXPECT_EQ(r[4]["url"], "https://x.test/api/y");
  EXPECT_EQ(r[5]["kind"], "object");
}

// The script is evaluated twice in one document. calls staying 1 shows fetch is wrapped only once.
// The second argument, 5005, becomes the relay address.
TEST(FetchPatch, TwoLoadStartsInOneDocumentWrapOnce) {
  const json out =
      run_in_node(hx::shell::page_load_script(kProxy, 5005), 2, {"/api/x", {{"url", "/auth/y"}}});
  EXPECT_EQ(out["results"][0]["url"], kBase + "/api/x");
  EXPECT_EQ(out["results"][0]["calls"], 1);
  EXPECT_EQ(out["results"][1]["url"], kBase + "/auth/y");
  EXPECT_EQ(out["base"], kBase);
  EXPECT_EQ(out["relay"], "http://127.0.0.1:5005");
}

TEST(FetchPatch, WithoutAProxyPortNothingOfTheProxyIsInjected) {
  // Without a proxy endpoint the base and the fetch patch are absent and only the relay is set.
  // With neither endpoint nor relay port, the script is empty.
  const json out = run_in_node(hx::shell::page_load_script(std::nullopt, 6006), 1, {"/api/x"});
  EXPECT_EQ(out["base"], nullptr);
  EXPECT_EQ(out["patched"], nullptr);
  EXPECT_EQ(out["relay"], "http://127.0.0.1:6006");
  EXPECT_EQ(out["results"][0]["url"], "/api/x");
  EXPECT_EQ(hx::shell::page_load_script(std::nullopt, std::nullopt), "");
}

// The double quotes in the input must appear escaped as \" inside the emitted literal, so the
// value cannot end the string.
TEST(FetchPatch, BaseIsAJavaScriptStringLiteral) {
  const std::string script = hx::shell::api_script("http://127.0.0.1:1\"+alert(1)+\"");
  EXPECT_NE(script.find(R"("http://127.0.0.1:1\"+alert(1)+\"")"), std::string::npos);
}

TEST(PageLoadHook, ForeignPagesGetNothing) {
  // A plain-http URL, a lookalike domain, a non-default port, about:blank and a connector host
  // must each get an empty script. A null app handle is passed.
  const std::string domain = hx::settings::kServiceDomain;
  for (const std::string& url : std::vector<std::string>{
           "https://evil.test/", "http://app." + domain + "/", "https://evil-" + domain + "/",
           "https://app." + domain + ":8443/", "about:blank", "https://accounts.connector.test/oauth"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(hx::shell::on_page_load(hx::fw::AppHandle(nullptr), "mcp-oauth", url), "");
  }
}

}  // namespace
