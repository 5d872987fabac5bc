/*
 * Checks the embedded file table built from the dist directory: each file is stored as one brotli
 * stream under its "/"-rooted path, the table holds exactly the dist files and is sorted by key,
 * lookup takes only the exact key, and the default icon equals the committed PNG. A local decoder
 * expands each stored stream, and each check requires the stream to be complete before comparing
 * it byte for byte with the file on disk.
 */
#include "config/embedded_files.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
const fs::path kSource = HALVANTH_SOURCE_DIR;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

// Decodes one stream and fails unless it is complete (nothing left over, nothing missing).
std::string decode_complete(std::string_view stream) {
  // The decoder is created with the default allocators.
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::string out;
  std::size_t in_left = stream.size();
  const auto* in = reinterpret_cast<const uint8_t*>(stream.data());
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Passing out_left 0 and no output buffer makes the decoder keep its output internally, and
  // TakeOutput drains it on each round. The loop ends on success, on an error, or on
  // NEEDS_MORE_INPUT. NEEDS_MORE_INPUT means the stream was cut short, and the check below then
  // fails.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t out_left = 0;
    result = BrotliDecoderDecompressStream(state, &in_left, &in, &out_left, nullptr, nullptr);
    std::size_t size = 0;
    const uint8_t* chunk = BrotliDecoderTakeOutput(state, &size);
    out.append(reinterpret_cast<const char*>(chunk), size);
  }
  BrotliDecoderDestroyInstance(state);
  EXPECT_EQ(result, BROTLI_DECODER_RESULT_SUCCESS);
  // Input left over after a successful end means extra bytes follow the stream.
  EXPECT_EQ(in_left, 0u) << "bytes after the end of the stream";
  return out;
}

// Lists every regular file under dist as (key, path). The key is "/" plus the path relative to
// dist with forward slashes, so dist/index.html gives "/index.html". The list is sorted so traces
// come in a stable order.
std::vector<std::pair<std::string, fs::path>> dist_files() {
  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto& entry : fs::recursive_directory_iterator(kSource / "dist")) {
    if (entry.is_regular_file()) {
      files.emplace_back("/" + fs::relative(entry.path(), kSource / "dist").generic_string(), entry.path());
    }
  }
  std::ranges::sort(files);
  return files;
}

TEST(EmbeddedFiles, EveryDistFileIsStoredAsACompleteStreamOfItsBytes) {
  const auto files = dist_files();
  ASSERT_FALSE(files.empty());
  // Because the sizes are equal and every dist key is found below, the table holds no entry beyond
  // the dist files.
  ASSERT_EQ(hx::config::embedded_files().size(), files.size());
  for (const auto& [key, path] : files) {
    SCOPED_TRACE(key);
    const auto* file = hx::config::find_embedded_file(key);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->key, key);
    EXPECT_EQ(decode_complete(file->brotli), read_file(path));
  }
}

TEST(EmbeddedFiles, TheMainPageIsThere) {
  const auto* index = hx::config::find_embedded_file("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(decode_complete(index->brotli), read_file(kSource / "dist" / "index.html"));
}

TEST(EmbeddedFiles, LookupIsByExactKey) {
  // Lookup does no normalising: a missing leading slash, other case, trailing space, query or
  // doubled slash all miss, and so do "" and "/".
  for (const char* key : {"/nope.html", "index.html", "/INDEX.html", "/index.html ", "", "/",
                          "/index.html?x=1", "//index.html"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(hx::config::find_embedded_file(key), nullptr);
  }
}

TEST(EmbeddedFiles, TableIsSortedByKey) {
  const auto files = hx::config::embedded_files();
  // Sortedness is checked on the key member alone.
  EXPECT_TRUE(std::ranges::is_sorted(files, {}, &hx::config::EmbeddedFile::key));
}

TEST(EmbeddedFiles, DefaultIconIsTheCommittedPng) {
  const std::string png = read_file(kSource / "icons" / "halvanth.png");
  // The file must be longer than the 8-byte PNG signature, whose bytes 1 to 3 spell "PNG". The
  // embedded icon must then equal the file byte for byte.
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(hx::config::default_icon_png(), png);
}

}  // namespace
