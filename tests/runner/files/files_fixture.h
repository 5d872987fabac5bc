#pragma once
// Small helpers for the file task tests: a project folder of real files.
#include <filesystem>
#include <string>
#include <string_view>

#include "peer/peer.h"

namespace hx::runner::test {

// Writes `bytes` to `root / rel`, creating the folders on the way; the full path.
std::filesystem::path put_file(const std::filesystem::path& root, const std::string& rel,
                               std::string_view bytes);

}  // namespace hx::runner::test
