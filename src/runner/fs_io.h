#pragma once
// Whole-file reads and writes for the file tasks, failing with the system's description.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace hx::runner {

hx::Result<std::string> read_whole_file(const std::filesystem::path& path);

// Creates the file or replaces its whole contents with `bytes`.
hx::Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder above `path` and the missing ones above it; a failure is left for the
// write that follows to report.
void create_parent_folders(const std::filesystem::path& path);

}  // namespace hx::runner
