/*
 * Does the blocking work of the read-side file tasks. A text read is refused when a NUL appears
 * early, is converted lossily to UTF-8, and is numbered line by line unless raw is set. A folder
 * listing gathers the entry names, marks real folders with "/" and sorts the names by bytes. A
 * byte read is capped at FILE_TRANSFER_LIMIT, checked first against the size on disk and then
 * against the bytes actually read.
 */
#include "runner/fs_read.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <system_error>
#include <vector>

#include <fmt/core.h>

#include "runner/fs_io.h"
#include "runner/utf8_text.h"

namespace hx::runner {

bool has_nul_within(std::string_view bytes, std::size_t sniff_len) {
  const std::size_t n = std::min(bytes.size(), sniff_len);
  // Empty input or a zero sniff length never counts as binary.
  return n != 0 && std::memchr(bytes.data(), '\0', n) != nullptr;
}

std::string number_lines(std::string_view text, std::uint64_t offset, std::optional<std::uint64_t> limit) {
  offset = std::max<std::uint64_t>(offset, 1);
  std::string out;
  std::uint64_t number = 0, written = 0;
  std::size_t pos = 0;
  // A final line feed ends the loop without an extra empty line, so "a\n" gives one numbered line.
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    std::string_view line;
    if (nl == std::string_view::npos) {
      line = text.substr(pos);  // a last line without a line feed keeps a final "\r"
      pos = text.size();
    } else {
      line = text.substr(pos, nl - pos);
      // With CRLF endings the CR is dropped, so numbered output uses plain line feeds.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      pos = nl + 1;
    }
    // Skipped lines are still counted, so the numbers match the file's own line numbers.
    if (++number < offset) continue;
    if (limit && written >= *limit) {
      out += TRUNCATION_NOTE;
      break;
    }
    // The number is right-aligned in six columns and followed by a tab, for example "     3\t".
    fmt::format_to(std::back_inserter(out), "{:>6}\t", number);
    out += line;
    out += '\n';
    ++written;
  }
  return out;
}

hx::Result<std::string> read_text_file(const std::filesystem::path& resolved, std::string_view shown,
                                       const ReadFileOptions& options) {
  auto bytes = read_whole_file(resolved);
  if (!bytes) return hx::fail(fmt::format("could not read {}: {}", shown, bytes.error()));
  // The NUL check runs on the raw bytes, before the lossy conversion could alter them.
  if (has_nul_within(*bytes, BINARY_SNIFF_LEN)) {
    return hx::fail(fmt::format("{} looks like a binary file \xE2\x80\x94 use run_code to handle it", shown));
  }
  std::string text = utf8_lossy_moved(std::move(*bytes));
  if (options.raw) return text;
  return number_lines(text, options.offset, options.limit);
}

hx::Result<std::string> list_folder(const std::filesystem::path& resolved, std::string_view shown) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(resolved, ec);
  if (ec) return hx::fail(fmt::format("could not list {}: {}", shown, ec.message()));
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error in the middle of the listing stops the loop and returns the names gathered so far
    // rather than a failure.
    if (ec) break;
    std::string name = utf8_lossy(it->path().filename().native());
    // The type as listed, links not followed: a link to a folder is a bare name.
    if (listed_type(*it) == fs::file_type::directory) name += '/';
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Names are joined by newlines with no trailing one; an empty folder gives an empty string.
    if (i) out += '\n';
    out += names[i];
  }
  return out;
}

hx::Result<std::string> read_file_bytes(const std::filesystem::path& resolved, std::string_view shown) {
  const auto too_large = [&](std::uint64_t size) {
    // Integer division rounds down, so a file of 20.5 MB is shown as 20 MB.
    return hx::fail(fmt::format("{} is too large to open ({} MB, max 20 MB)", shown, size / BYTES_PER_MB));
  };
  // The size on disk spares reading a huge file only to refuse it; the bytes read decide.
  std::error_code ec;
  if (std::filesystem::is_regular_file(resolved, ec)) {
    const auto size = std::filesystem::file_size(resolved, ec);
    // A failed stat or a path that is not a regular file skips this early check, and the read
    // below decides.
    if (!ec && size > FILE_TRANSFER_LIMIT) return too_large(size);
  }
  // One byte past the limit tells a file that grew since from one that fits.
  std::string bytes;
  auto got = read_file_limited(resolved, bytes, FILE_TRANSFER_LIMIT);
  if (!got) return hx::fail(fmt::format("could not read {}: {}", shown, got.error()));
  // The limited read can return more than the limit, and that is how a file larger than the limit
  // is detected.
  if (*got > FILE_TRANSFER_LIMIT) return too_large(*got);
  bytes.resize(*got);
  return bytes;
}

}  // namespace hx::runner
