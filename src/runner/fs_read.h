#pragma once
// The work of the file reading tasks ("runner.read_file", "runner.list_dir",
// "runner.fs.read_bytes"): plain blocking functions over a resolved path. Error texts name
// the path as the request wrote it (`shown`).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "runner/constants.h"

namespace hx::runner {

// A NUL among the first BINARY_SNIFF_LEN bytes marks a file as binary.
inline constexpr std::size_t BINARY_SNIFF_LEN = 8000;
inline constexpr std::uint64_t BYTES_PER_MB = 1'048'576;
inline constexpr std::string_view TRUNCATION_NOTE =
    "\xE2\x80\xA6 (truncated; use offset/limit to read more)\n";

bool has_nul_within(std::string_view bytes, std::size_t sniff_len);

struct ReadFileOptions {
  bool raw = false;
  std::uint64_t offset = 1;  // 0 counts as 1
  std::optional<std::uint64_t> limit;
};

// Numbered lines ("{:>6}\t{line}\n") from `offset`, at most `limit` of them, with the
// truncation note when more lines follow.
std::string number_lines(std::string_view text, std::uint64_t offset, std::optional<std::uint64_t> limit);

// "runner.read_file": the file as text, numbered or raw.
hx::Result<std::string> read_text_file(const std::filesystem::path& resolved, std::string_view shown,
                                       const ReadFileOptions& options);

// "runner.list_dir": entry names in byte order, folders (not links to them) with "/".
hx::Result<std::string> list_folder(const std::filesystem::path& resolved, std::string_view shown);

// "runner.fs.read_bytes": the whole file, at most FILE_TRANSFER_LIMIT bytes.
hx::Result<std::string> read_file_bytes(const std::filesystem::path& resolved, std::string_view shown);

}  // namespace hx::runner
