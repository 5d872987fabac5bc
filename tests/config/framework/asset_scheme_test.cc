// The embedded file table as the asset scheme serves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/embedded_files.h"
#include "config/generated_context.h"
#include "framework/asset_scheme.h"
#include "platform/origins.h"

namespace {

namespace fs = std::filesystem;
const fs::path kDist = fs::path(HALVANTH_SOURCE_DIR) / "dist";
const std::string kOrigin(hx::platform::kAssetOrigin);

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

// Walks dist independently, builds each key the same way the table does, and requests the asset
// origin plus that key. Each request must answer 200 with identical bytes, HTML must be typed
// text/html, and every file must have some type. The served count equal to the table size shows
// that no table entry lacks a dist file.
TEST(AssetScheme, EveryDistFileIsServedWithItsBytesAndType) {
  const auto lookup = hx::config::embedded_asset_lookup();
  std::size_t served = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
    if (!entry.is_regular_file()) continue;
    const std::string key = "/" + fs::relative(entry.path(), kDist).generic_string();
    SCOPED_TRACE(key);
    const auto response = hx::fw::serve_asset(lookup, kOrigin + key);
    EXPECT_EQ(response.status, hx::fw::kHttpOk);
    EXPECT_EQ(response.body, read_file(entry.path()));
    if (key.ends_with(".html")) {
      EXPECT_EQ(response.mime, "text/html");
    }
    EXPECT_FALSE(response.mime.empty());
    ++served;
  }
  EXPECT_EQ(served, hx::config::embedded_files().size());
}

TEST(AssetScheme, UnknownKeysAre404) {
  const auto lookup = hx::config::embedded_asset_lookup();
  // Keys are exact and case-sensitive: upper case, a shortened extension and a "dist" prefix all
  // answer 404.
  for (const std::string& path :
       std::vector<std::string>{"/missing.html", "/INDEX.HTML", "/index.htm", "/dist/index.html"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(hx::fw::serve_asset(lookup, kOrigin + path).status, hx::fw::kHttpNotFound);
  }
}

TEST(AssetScheme, QueryAndFragmentAreIgnored) {
  const auto lookup = hx::config::embedded_asset_lookup();
  const std::string page = read_file(kDist / "index.html");
  // The query and fragment are dropped before lookup. The bare root "/" serves the same bytes as
  // index.html.
  for (const std::string& uri :
       std::vector<std::string>{kOrigin + "/index.html?current=1&available=2", kOrigin + "/index.html#top",
                                kOrigin + "/index.html?x#y", kOrigin + "/"}) {
    SCOPED_TRACE(uri);
    const auto response = hx::fw::serve_asset(lookup, uri);
    EXPECT_EQ(response.status, hx::fw::kHttpOk);
    EXPECT_EQ(response.body, page);
  }
}

}  // namespace
