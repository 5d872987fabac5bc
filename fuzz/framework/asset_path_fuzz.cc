// The asset scheme's answer to any request URI: a file of the embedded table byte for byte, or
// "not found"; never anything else, whatever the path holds (escapes, dot segments, NULs).
// Memory: the embedded files decompressed once (well under 1 MiB) plus one answer per input
// (-rss_limit_mb=512).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "config/embedded_files.h"
#include "config/generated_context.h"
#include "framework/asset_scheme.h"
#include "fuzz_check.h"
#include "platform/origins.h"

namespace {

using hx::fuzz::check;

// Every embedded file by its key, decompressed.
const std::map<std::string, std::string, std::less<>>& embedded() {
  static const auto files = [] {
    std::map<std::string, std::string, std::less<>> out;
    for (const auto& file : hx::config::embedded_files()) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.brotli.data());
      auto text = hx::fw::brotli_decompress({bytes, file.brotli.size()});
      check(text.has_value(), "text.has_value()");
      out.emplace(file.key, std::move(*text));
    }
    return out;
  }();
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A bare path is asked for on the asset origin; a text with a scheme is taken as it stands.
  const std::string uri = text.find("://") == std::string_view::npos
                              ? std::string(hx::platform::kAssetOrigin) + std::string(text)
                              : std::string(text);
  static const hx::fw::AssetLookup lookup = hx::config::embedded_asset_lookup();
  const hx::fw::AssetResponse response = hx::fw::serve_asset(lookup, uri);
  const auto key = hx::fw::asset_key(uri);
  if (key) {
    check(key->starts_with('/'), "key->starts_with('/')");
    check(key->find('\0') == std::string::npos, "key->find('\\0') == std::string::npos");
    check(hx::platform::classify_page(uri, "") == hx::platform::PageContext::Local,
          "hx::platform::classify_page(uri, \"\") == hx::platform::PageContext::Local");
  }
  if (response.status == hx::fw::kHttpNotFound) {
    check(response.body == "not found", "response.body == \"not found\"");
    check(!key || !embedded().contains(*key), "!key || !embedded().contains(*key)");
    return 0;
  }
  check(response.status == hx::fw::kHttpOk, "response.status == hx::fw::kHttpOk");
  check(key.has_value(), "key.has_value()");
  const auto file = embedded().find(*key);
  check(file != embedded().end(), "file != embedded().end()");
  check(response.body == file->second, "response.body == file->second");
  check(response.mime == hx::fw::mime_for_path(*key), "response.mime == hx::fw::mime_for_path(*key)");
  return 0;
}
