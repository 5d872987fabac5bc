#include "framework/modules/fs_scope.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/paths.h"

namespace hx::fw::detail {
namespace {

// True when `folder` is `path` or a folder above it (both canonical).
bool holds(const std::filesystem::path& folder, const std::filesystem::path& path) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

}  // namespace

hx::Result<hx::platform::ScopedDir> open_fs_scope(const Scope& scope,
                                                  const std::optional<std::filesystem::path>& downloads) {
  bool folder = false, below = false;
  for (const auto& text : scope.allow) {
    const auto entry = nlohmann::json::parse(text, nullptr, false);
    const auto path = entry.is_object() ? entry.value("path", std::string()) : std::string();
    folder = folder || path == "$DOWNLOAD";
    below = below || path == "$DOWNLOAD/**";
  }
  constexpr std::string_view kNone = "no folder is open to pages";
  if (!folder || !below || !downloads) return hx::fail(std::string(kNone));
  auto opened = hx::platform::ScopedDir::open(*downloads);
  if (!opened) return opened;
  // Whatever the Downloads entry says, the home folder, a folder above it or the root would
  // hand pages far more than Downloads: such a folder is as good as none.
  const auto& root = opened->root();
  if (root == root.root_path()) return hx::fail(std::string(kNone));
  if (const auto home = hx::platform::home_dir()) {
    std::error_code ec;
    const auto canonical_home = std::filesystem::weakly_canonical(*home, ec);
    if (!ec && holds(root, canonical_home)) return hx::fail(std::string(kNone));
  }
  return opened;
}

hx::Result<hx::platform::ScopedDir> open_fs_scope(const Scope& scope) {
  return open_fs_scope(scope, hx::platform::download_dir());
}

}  // namespace hx::fw::detail
