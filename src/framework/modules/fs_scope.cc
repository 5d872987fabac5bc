#include "framework/modules/fs_scope.h"

#include <nlohmann/json.hpp>

#include "platform/paths.h"

namespace hx::fw::detail {

hx::Result<hx::platform::ScopedDir> open_fs_scope(
    const Scope& scope, const std::optional<std::filesystem::path>& downloads) {
  bool folder = false, below = false;
  for (const auto& text : scope.allow) {
    const auto entry = nlohmann::json::parse(text, nullptr, false);
    const auto path = entry.is_object() ? entry.value("path", std::string()) : std::string();
    folder = folder || path == "$DOWNLOAD";
    below = below || path == "$DOWNLOAD/**";
  }
  if (!folder || !below || !downloads) return hx::fail("no folder is open to pages");
  return hx::platform::ScopedDir::open(*downloads);
}

hx::Result<hx::platform::ScopedDir> open_fs_scope(const Scope& scope) {
  return open_fs_scope(scope, hx::platform::download_dir());
}

}  // namespace hx::fw::detail
