#pragma once
// The file-system module's global scope as the build grants it: "$DOWNLOAD" with
// "$DOWNLOAD/**" opens the Downloads folder to pages. Every command that touches a file a page
// names (the fs module's, image|from_path) goes through the folder opened here.
#include <filesystem>
#include <optional>

#include "framework/config_types.h"
#include "platform/result.h"
#include "platform/scoped_dir.h"

namespace hx::fw::detail {

// `downloads` opened as the scope's folder when the scope grants both "$DOWNLOAD" and
// "$DOWNLOAD/**"; other entries are not understood and admit nothing. "no folder is open to
// pages" when nothing is granted, there is no Downloads folder, or the folder is the home
// folder, a folder above it or "/" (however the entry spells or links it).
hx::Result<hx::platform::ScopedDir> open_fs_scope(const Scope& scope,
                                                  const std::optional<std::filesystem::path>& downloads);

// The same on this user's XDG Downloads folder.
hx::Result<hx::platform::ScopedDir> open_fs_scope(const Scope& scope);

}  // namespace hx::fw::detail
