#include "framework/asset_scheme.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>

namespace hx::fw {
namespace {

std::string compress(const std::string& text) {
  // Sizes the buffer to the encoder's worst case plus 16 spare bytes; size goes in as the capacity
  // and comes back as the bytes written, and the resize below trims to that.
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  std::size_t size = out.size();
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that return
  // void.
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                    text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A view into s with no copy, valid only while s lives; lookups hand out views into stored_, which
// lasts as long as the fixture.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A table the way the build makes one: brotli streams under "/" + path.
class AssetTable : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string big(300 * 1024, '\0');
    // Makes a 300 KiB body that includes NUL bytes (byte 0 is 0; byte 1 is 7919 % 251 = 138), so
    // the comparison covers more than text.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) % 251);
    files_ = {{"/index.html", "<!doctype html><p>root</p>"},
              {"/chat/index.html", "<p>chat</p>"},
              {"/_next/app.js", "console.log(1)"},
              {"/a b.css", "p{}"},
              {"/empty.txt", ""},
              {"/blob.bin", big},
              {"/typed.dat", "x"}};
    for (const auto& [key, text] : files_) stored_[key] = compress(text);
    // Only the first 5 bytes of a valid stream, so decoding it cannot finish.
    stored_["/broken.html"] = compress("<p>whole</p>").substr(0, 5);
  }

  AssetLookup lookup() {
    return [this](std::string_view key) -> std::optional<Asset> {
      const auto it = stored_.find(std::string(key));
      if (it == stored_.end()) return std::nullopt;
      // Only /typed.dat carries its own type; the empty type on the rest makes serve_asset fall
      // back to the type from the extension, as the mime table below expects.
      return Asset{bytes(it->second), key == "/typed.dat" ? "text/x-typed" : ""};
    };
  }

  std::map<std::string, std::string> files_;
  std::map<std::string, std::string> stored_;
};

TEST_F(AssetTable, EveryFileDecodesToItsBytesWithItsType) {
  const std::map<std::string, std::string> mime = {
      {"/index.html", "text/html"},         {"/chat/index.html", "text/html"},
      {"/_next/app.js", "text/javascript"}, {"/a b.css", "text/css"},
      {"/empty.txt", "text/plain"},         {"/blob.bin", "application/octet-stream"},
      {"/typed.dat", "text/x-typed"}};
  for (const auto& [key, text] : files_) {
    std::string uri = "hxapp://localhost" + key;
    // Requested percent-encoded, so the path has to be decoded before the lookup.
    if (key == "/a b.css") uri = "hxapp://localhost/a%20b.css";
    const auto response = serve_asset(lookup(), uri);
    EXPECT_EQ(response.status, kHttpOk) << key;
    EXPECT_EQ(response.body, text) << key;
    EXPECT_EQ(response.mime, mime.at(key)) << key;
  }
}

TEST_F(AssetTable, QueryAndFragmentAreIgnored) {
  for (const char* uri : {"hxapp://localhost/chat/index.html?x=1", "hxapp://localhost/chat/index.html#top",
                          "hxapp://localhost/chat/index.html?a=b#c", "hxapp://LOCALHOST/chat/index.html?"}) {
    const auto response = serve_asset(lookup(), uri);
    EXPECT_EQ(response.status, kHttpOk) << uri;
    EXPECT_EQ(response.body, "<p>chat</p>") << uri;
  }
}

TEST_F(AssetTable, TheRootNamesIndex) {
  // A missing path, "/" and "/?q" all resolve to /index.html.
  for (const char* uri : {"hxapp://localhost", "hxapp://localhost/", "hxapp://localhost/?q"}) {
    EXPECT_EQ(serve_asset(lookup(), uri).body, "<!doctype html><p>root</p>") << uri;
  }
}

TEST_F(AssetTable, UnknownKeysAndOtherOriginsAre404) {
  for (const char* uri :
       {"hxapp://localhost/missing.html", "hxapp://localhost/INDEX.HTML", "hxapp://localhost/chat",
        "hxapp://localhost/chat/", "hxapp://localhost//index.html", "hxapp://other/index.html",
        "hxapp://localhost:8080/index.html", "hxapp://u@localhost/index.html", "https://localhost/index.html",
        "hxapp://localhost/index.html%", "hxapp://localhost/%zz", "hxapp://localhost/index.html%00",
        "not a url"}) {
    const auto response = serve_asset(lookup(), uri);
    EXPECT_EQ(response.status, kHttpNotFound) << uri;
    EXPECT_EQ(response.body, "not found") << uri;
  }
}

TEST_F(AssetTable, ATruncatedStreamIsAServerErrorNotAPage) {
  const auto response = serve_asset(lookup(), "hxapp://localhost/broken.html");
  EXPECT_EQ(response.status, kHttpServerError);
  // The server error must not carry the page's text either.
  EXPECT_NE(response.body, "<p>whole</p>");
}

TEST(AssetScheme, NoLookupAnswers404) {
  // A default-constructed lookup answers 404 rather than being called.
  EXPECT_EQ(serve_asset(AssetLookup{}, "hxapp://localhost/index.html").status, kHttpNotFound);
}

TEST(AssetScheme, MimeByExtensionIgnoresCaseAndFolders) {
  EXPECT_EQ(mime_for_path("/x/Y.HTML"), "text/html");
  EXPECT_EQ(mime_for_path("/fonts/a.woff2"), "font/woff2");
  EXPECT_EQ(mime_for_path("/img/logo.svg"), "image/svg+xml");
  EXPECT_EQ(mime_for_path("/data.json"), "application/json");
  EXPECT_EQ(mime_for_path("/site.webmanifest"), "application/manifest+json");
  // Only the last segment's extension counts, so a dot in a folder name gives no type.
  EXPECT_EQ(mime_for_path("/dir.v2/README"), "application/octet-stream");
  EXPECT_EQ(mime_for_path("/noext"), "application/octet-stream");
}

TEST(AssetScheme, BrotliRejectsTrailingGarbage) {
  std::string stream = compress("hello");
  EXPECT_EQ(brotli_decompress(bytes(stream)).value(), "hello");
  // Bytes after a complete stream make the whole decode fail, as does empty input.
  stream += "junk";
  EXPECT_FALSE(brotli_decompress(bytes(stream)).has_value());
  EXPECT_FALSE(brotli_decompress({}).has_value());
}

}  // namespace
}  // namespace hx::fw
