#pragma once
// The front-end files compiled into the executable: each `dist/` file as a complete brotli
// stream under the key "/" + its path ("/index.html"), and the default window icon as PNG
// bytes. The table is generated at build time; the asset scheme picks the MIME type by the
// key's extension.
#include <span>
#include <string_view>

namespace hx::config {

struct EmbeddedFile {
  std::string_view key;     // "/index.html"
  std::string_view brotli;  // a complete RFC 7932 stream of the file's bytes
};

// Every embedded file, sorted by key.
std::span<const EmbeddedFile> embedded_files();

// Exact, case-sensitive key lookup; nullptr for an unknown key.
const EmbeddedFile* find_embedded_file(std::string_view key);

// The default window icon (PNG bytes) from icons/.
std::string_view default_icon_png();

}  // namespace hx::config
