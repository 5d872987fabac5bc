#pragma once
// What the asset scheme answers for a request URI: the embedded file's decompressed bytes
// with its MIME type, or 404. Kept free of WebKit so it can be tested without a display.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/config_types.h"
#include "platform/result.h"

namespace hx::fw {

inline constexpr int kHttpOk = 200;
inline constexpr int kHttpNotFound = 404;
inline constexpr int kHttpServerError = 500;

struct AssetResponse {
  int status = kHttpNotFound;
  std::string mime;
  std::string body;
};

// "hxapp://localhost/chat/index.html?x=1#y" -> "/chat/index.html"; "/" and "" name
// "/index.html". Percent escapes are decoded; nullopt for another scheme or host, or a
// malformed escape.
std::optional<std::string> asset_key(std::string_view uri);

// MIME type by the key's extension (case-insensitive), "application/octet-stream" otherwise.
std::string_view mime_for_path(std::string_view path);

// One complete brotli stream -> its bytes.
hx::Result<std::string> brotli_decompress(std::span<const std::uint8_t> data);

AssetResponse serve_asset(const AssetLookup& lookup, std::string_view uri);

}  // namespace hx::fw
