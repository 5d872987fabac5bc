// The manifest check against a local HTTPS server: which manifests offer an update, and which
// answers are errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "updater/update_fixture.h"

namespace hx::updater::testing {
namespace {

using CheckTest = UpdateFixture;

// A minimal manifest with one release for this machine's platform key; check accepts the fixed
// signature text, as the offer cases show, so it does not verify signatures.
nlohmann::json manifest(const std::string& version, const std::string& url) {
  return {{"version", version}, {"platforms", {{platform_key(), {{"url", url}, {"signature", "c2ln"}}}}}};
}

TEST_F(CheckTest, OffersOnlyNewerReleases) {
  struct Case {
    std::string version;
    bool offered;
  };
  const Case cases[] = {
      {"0.4.0", true},       {"0.3.54", true},       {"0.3.53", false},         {"0.3.52", false},
      {"0.3.54-rc.1", true}, {"0.3.53-rc.1", false}, {"0.3.53+build.9", false}, {"0.3.54+build.9", true},
      {"v0.4.0", true},      {"v0.3.53", false},
  };
  // One updater is reused, so each check sees the route set just before it.
  auto u = updater();
  ASSERT_TRUE(u) << u.error();
  for (const auto& c : cases) {
    server_.set("/update.json", {200, manifest(c.version, server_.url("/pkg")).dump()});
    auto found = u->check();
    ASSERT_TRUE(found) << c.version << ": " << found.error();
    EXPECT_EQ(found->has_value(), c.offered) << c.version;
    if (c.offered) {
      EXPECT_EQ((*found)->current, "0.3.53");
      // version_text keeps the manifest's text as written, including a v or a suffix.
      EXPECT_EQ((*found)->release.version_text, c.version);
    }
  }
}

TEST_F(CheckTest, AnswersThatAreNotAReleaseAreErrors) {
  nlohmann::json other_platform = manifest("0.4.0", server_.url("/pkg"));
  // Only another platform's key is left, so this machine has no release in the manifest.
  other_platform["platforms"] = {{"linux-riscv64", other_platform["platforms"][platform_key()]}};
  // An empty url counts as no release and gives the same error as a missing platform.
  nlohmann::json no_url = manifest("0.4.0", "");
  struct Case {
    const char* what;
    Route route;
    std::string error;
  };
  // Any answer other than 200 or 204 is an error whatever its body, and a JSON array is refused
  // like unparsable text; the version in the error is printed as JSON, so a string keeps its
  // quotes and the number 4 has none.
  const Case cases[] = {
      {"404", {404, "gone"}, "update manifest request failed with status: 404"},
      {"500", {500, ""}, "update manifest request failed with status: 500"},
      {"bad JSON", {200, "{\"version\": "}, "update manifest is not valid JSON"},
      {"not an object", {200, "[1]"}, "update manifest is not valid JSON"},
      {"bad version",
       {200, manifest("0.4", server_.url("/pkg")).dump()},
       "update manifest has an invalid version: \"0.4\""},
      {"numeric version", {200, R"({"version": 4})"}, "update manifest has an invalid version: 4"},
      {"missing platform",
       {200, other_platform.dump()},
       "update manifest has no release for " + platform_key()},
      {"no url", {200, no_url.dump()}, "update manifest has no release for " + platform_key()},
      {"http package",
       {200, manifest("0.4.0", "http://127.0.0.1:1/pkg").dump()},
       "update URL must use https: http://127.0.0.1:1/pkg"},
  };
  auto u = updater();
  ASSERT_TRUE(u) << u.error();
  for (const auto& c : cases) {
    // The route is replaced on the running server before each check.
    server_.set("/update.json", c.route);
    auto found = u->check();
    ASSERT_FALSE(found) << c.what;
    EXPECT_EQ(found.error(), c.error) << c.what;
  }
}

TEST_F(CheckTest, NoContentMeansUpToDate) {
  // 204 is a success with no release, which the caller sees as an empty optional.
  server_.set("/update.json", {204, ""});
  auto found = updater()->check();
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(found->has_value());
}

TEST_F(CheckTest, PlainHttpAndUntrustedCertificatesAreRefused) {
  auto s = settings();
  // The scheme is refused before any request, so no route is needed.
  s.manifest_url = "http://127.0.0.1:" + std::to_string(server_.port()) + "/update.json";
  auto found = Updater::obtain(s, state_)->check();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "update URL must use https: " + s.manifest_url);

  s = settings();
  s.transfer.ca_file.clear();  // the system's store does not know the test CA
  // A valid manifest is served, so the only thing left to fail is certificate verification.
  server_.set("/update.json", {200, manifest("0.4.0", server_.url("/pkg")).dump()});
  found = Updater::obtain(s, state_)->check();
  ASSERT_FALSE(found);
  // Only the prefix is fixed; the rest of the message comes from the TLS layer.
  EXPECT_TRUE(found.error().starts_with("update download failed: ")) << found.error();
}

TEST_F(CheckTest, CopiesThatCannotReplaceThemselvesHaveNoUpdater) {
  write_file(kit_.dir() / "plain-file", "x");
  struct Case {
    std::filesystem::path exe;
    std::string key;
    std::string error;
  };
  // The executable's directory must be writable; a path under a regular file or under a missing
  // directory fails the same way as a system directory, and the message names that directory.
  const Case cases[] = {
      {kit_.dir() / "plain-file" / "halvanth-desktop", keys_.setting,
       "cannot install update: " + (kit_.dir() / "plain-file").string() + " is not writable"},
      {kit_.dir() / "missing" / "halvanth-desktop", keys_.setting,
       "cannot install update: " + (kit_.dir() / "missing").string() + " is not writable"},
      {"/usr/bin/halvanth-desktop", keys_.setting, "cannot install update: /usr/bin is not writable"},
      {"/usr/lib/halvanth/halvanth-desktop", keys_.setting,
       "cannot install update: /usr/lib/halvanth is not writable"},
      {exe(), "", "no update signing key configured"},
      {exe(), "bm90IGEga2V5", "update signing key is malformed"},
  };
  for (const auto& c : cases) {
    auto s = settings();
    s.executable = c.exe;
    s.pubkey = c.key;
    auto u = Updater::obtain(s, state_);
    ASSERT_FALSE(u) << c.exe;
    EXPECT_EQ(u.error(), c.error);
  }
  // The key line alone is accepted as well as the whole key file.
  auto s = settings();
  // A key file's first line is a comment and its second line is the key; taking what follows the
  // first newline and dropping the trailing newline leaves only the key line.
  s.pubkey = read_file(keys_.pub).substr(read_file(keys_.pub).find('\n') + 1);
  s.pubkey.pop_back();
  EXPECT_TRUE(Updater::obtain(s, state_));
}

}  // namespace
}  // namespace hx::updater::testing
