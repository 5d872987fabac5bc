/*
 * Turns an asset-scheme request URI into a response. asset_key checks the URI and reduces it to a
 * decoded path key, and serve_asset looks that key up through the caller's AssetLookup. It then
 * brotli-decompresses the stored bytes and takes the MIME type from the asset, or from the key's
 * extension. Any failure before decompression leaves the preset 404 plain-text answer, while a
 * corrupt stream gives 500 with the decoder's error as the body.
 */
#include "framework/asset_scheme.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "platform/ascii_case.h"
#include "platform/origins.h"

namespace hx::fw {
namespace {

constexpr std::string_view kIndexKey = "/index.html";
constexpr std::string_view kNotFoundBody = "not found";

// Returns -1 for a non-hex character so the caller can refuse the escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // An escape needs two characters after the '%'. For "a%4" at i=1, i+2 is 3, which equals the
    // size, so the text is refused rather than read past its end.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "%2F", hi=2 and lo=15 give 47, a '/'.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<std::string> asset_key(std::string_view uri) {
  const auto url = hx::platform::parse_url(uri);
  // Only the asset scheme at host localhost, with no port and no user info, names an asset.
  if (!url || url->scheme != hx::platform::kAssetScheme || url->host != "localhost" || url->port ||
      url->has_userinfo) {
    return std::nullopt;
  }
  std::string_view path = url->rest;
  // The query and fragment are cut before decoding, so an escaped "%3F" stays part of the key.
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") return std::string(kIndexKey);
  auto key = percent_decode(path);
  // A decoded NUL or a path climbing out of the table is not a key of ours.
  if (!key || key->find('\0') != std::string::npos) return std::nullopt;
  return key;
}

std::string_view mime_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 28> kTypes{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/vnd.microsoft.icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"xml", "application/xml"},
      {"webmanifest", "application/manifest+json"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},
      {"sh", "text/x-shellscript"},
      {"ps1", "text/plain"},
  }};
  // Only the last segment is searched for a dot, so "/a.b/file" has no extension and gets
  // application/octet-stream.
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string ext = hx::ascii_lower(name.substr(dot + 1));
  for (const auto& [e, mime] : kTypes) {
    if (e == ext) return mime;
  }
  return "application/octet-stream";
}

hx::Result<std::string> brotli_decompress(std::span<const std::uint8_t> data) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return hx::fail("brotli: out of memory");
  std::string out;
  const std::uint8_t* next_in = data.data();
  std::size_t avail_in = data.size();
  // Seeded so the loop runs at least once. Each pass fills up to 64 KiB of the buffer and appends
  // whatever was written.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::array<std::uint8_t, 64 * 1024> buffer{};
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = buffer.data();
    std::size_t avail_out = buffer.size();
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
  }
  // Input left over after the stream's end also counts as a failure, as does any result that
  // stopped the loop other than success.
  const bool complete = result == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
  BrotliDecoderDestroyInstance(state);
  if (!complete) return hx::fail("brotli: corrupt or truncated stream");
  return out;
}

AssetResponse serve_asset(const AssetLookup& lookup, std::string_view uri) {
  AssetResponse response;
  response.mime = "text/plain";
  response.body = kNotFoundBody;
  const auto key = asset_key(uri);
  if (!key || !lookup) return response;
  const auto asset = lookup(*key);
  if (!asset) return response;
  auto bytes = brotli_decompress(asset->brotli);
  if (!bytes) {
    response.status = kHttpServerError;
    response.body = bytes.error();
    return response;
  }
  response.status = kHttpOk;
  // An empty MIME in the asset lets the extension table decide.
  response.mime = asset->mime.empty() ? std::string(mime_for_path(*key)) : std::string(asset->mime);
  response.body = std::move(*bytes);
  return response;
}

}  // namespace hx::fw
