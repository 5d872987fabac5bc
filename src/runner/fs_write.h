#pragma once
// The work of the file writing tasks ("runner.write_file", "runner.edit_file",
// "runner.fs.write_bytes"): plain blocking functions over a resolved path. Error texts name
// the path as the request wrote it (`shown`).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace hx::runner {

// Creates the missing folders, then writes `content`; the count of bytes written.
hx::Result<std::size_t> write_text_file(const std::filesystem::path& resolved, std::string_view shown,
                                        std::string_view content);

struct Replacement {
  std::string text;
  std::size_t count = 0;
};

// Replaces `old_text` in `text` (non-overlapping, left to right): the one occurrence, or all
// of them with `replace_all`. Errors: not found, or not unique without `replace_all`.
hx::Result<Replacement> replace_occurrences(std::string_view text, std::string_view shown,
                                            std::string_view old_text, std::string_view new_text,
                                            bool replace_all);

// Reads the UTF-8 file, replaces, writes it back; the number of replacements. `old_text` is
// not empty (the caller refuses that before it resolves the path).
hx::Result<std::size_t> edit_text_file(const std::filesystem::path& resolved, std::string_view shown,
                                       std::string_view old_text, std::string_view new_text,
                                       bool replace_all);

// Decodes strict Base64, checks FILE_TRANSFER_LIMIT, creates the folders, writes; the size.
hx::Result<std::uint64_t> write_file_bytes(const std::filesystem::path& resolved, std::string_view shown,
                                           std::string_view content_b64);

}  // namespace hx::runner
