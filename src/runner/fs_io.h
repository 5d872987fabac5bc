#pragma once
// Whole-file reads and writes for the file tasks, of regular files only, failing with the
// system's description (or "not a regular file").
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace hx::runner {

hx::Result<std::string> read_whole_file(const std::filesystem::path& path);

// Reads the file into `buffer` (reused between calls), stopping once more than `max_bytes`
// have been read; the size read, which exceeds `max_bytes` for a larger file.
hx::Result<std::size_t> read_file_limited(const std::filesystem::path& path, std::string& buffer,
                                          std::size_t max_bytes);

// A listed entry's type without following links, from what the listing reported where it
// can (no extra file-system query); none when it cannot be had.
std::filesystem::file_type listed_type(const std::filesystem::directory_entry& entry);

// Creates the file or replaces its whole contents with `bytes`.
hx::Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder above `path` and the missing ones above it; a failure is left for the
// write that follows to report.
void create_parent_folders(const std::filesystem::path& path);

}  // namespace hx::runner
