/*
 * Does the blocking work of the write-side file tasks. A plain write creates missing parent
 * folders and replaces the whole file. An edit reads the file, requires valid UTF-8, replaces one
 * or all exact occurrences of old_text and writes the result back. A byte write decodes strict
 * base64, caps the decoded size, then writes. Each failure becomes a message that names the path
 * as the request wrote it.
 */
#include "runner/fs_write.h"

#include <vector>

#include <fmt/core.h>

#include "runner/fs_io.h"
#include "runner/fs_read.h"
#include "runner/strict_base64.h"
#include "runner/utf8_text.h"

namespace hx::runner {
namespace {

hx::Result<void> write_or_fail(const std::filesystem::path& resolved, std::string_view shown,
                               std::string_view bytes) {
  auto written = write_whole_file(resolved, bytes);
  if (!written) return hx::fail(fmt::format("could not write {}: {}", shown, written.error()));
  return {};
}

}  // namespace

hx::Result<std::size_t> write_text_file(const std::filesystem::path& resolved, std::string_view shown,
                                        std::string_view content) {
  create_parent_folders(resolved);
  if (auto ok = write_or_fail(resolved, shown, content); !ok) return hx::fail(ok.error());
  // The count reported is the size of the content given, which is the whole file after the write.
  return content.size();
}

hx::Result<Replacement> replace_occurrences(std::string_view text, std::string_view shown,
                                            std::string_view old_text, std::string_view new_text,
                                            bool replace_all) {
  std::vector<std::size_t> at;
  // Precondition: old_text is not empty, since an empty needle would be found at the same position
  // forever; handle_edit_file refuses an empty one first. The search resumes after each match, so
  // matches never overlap: "aa" in "aaaa" is found at 0 and 2.
  for (std::size_t pos = text.find(old_text); pos != std::string_view::npos;
       pos = text.find(old_text, pos + old_text.size())) {
    at.push_back(pos);
  }
  if (at.empty()) return hx::fail(fmt::format("old_string not found in {}", shown));
  // Several matches without replace_all fail with the match count, and nothing is written.
  if (at.size() > 1 && !replace_all) {
    return hx::fail(
        fmt::format("old_string is not unique in {} ({} matches) \xE2\x80\x94 add surrounding context or set "
                    "replace_all",
                    shown, at.size()));
  }
  Replacement out;
  out.count = at.size();
  // The reserve is an upper bound, because each match also removes old_text's length.
  out.text.reserve(text.size() + at.size() * new_text.size());
  std::size_t from = 0;
  for (const std::size_t pos : at) {
    // The text between matches is copied, then the replacement. For example, replacing "1" with
    // "2" in "x=1; y=1" under replace_all gives "x=2; y=2" with a count of 2.
    out.text.append(text.substr(from, pos - from));
    out.text.append(new_text);
    from = pos + old_text.size();
  }
  out.text.append(text.substr(from));
  return out;
}

hx::Result<std::size_t> edit_text_file(const std::filesystem::path& resolved, std::string_view shown,
                                       std::string_view old_text, std::string_view new_text,
                                       bool replace_all) {
  auto bytes = read_whole_file(resolved);
  if (!bytes) return hx::fail(fmt::format("could not read {}: {}", shown, bytes.error()));
  // Unlike read_text_file there is no lossy conversion, so a file that is not valid UTF-8 is left
  // untouched.
  if (!is_valid_utf8(*bytes)) {
    return hx::fail(fmt::format("could not read {}: stream did not contain valid UTF-8", shown));
  }
  auto replaced = replace_occurrences(*bytes, shown, old_text, new_text, replace_all);
  if (!replaced) return hx::fail(replaced.error());
  // The file is written only after the replacement has succeeded, so a failed match leaves it
  // unchanged.
  if (auto ok = write_or_fail(resolved, shown, replaced->text); !ok) return hx::fail(ok.error());
  return replaced->count;
}

hx::Result<std::uint64_t> write_file_bytes(const std::filesystem::path& resolved, std::string_view shown,
                                           std::string_view content_b64) {
  auto bytes = decode_base64_strict(content_b64);
  if (!bytes) return hx::fail(fmt::format("bad base64 content: {}", bytes.error()));
  // The limit applies to the decoded bytes, not to the length of the base64 text.
  if (bytes->size() > FILE_TRANSFER_LIMIT) return hx::fail("file too large to save (max 20 MB)");
  // Folders are created only after the content is validated, so bad base64 or an oversized payload
  // creates none.
  create_parent_folders(resolved);
  if (auto ok = write_or_fail(resolved, shown, *bytes); !ok) return hx::fail(ok.error());
  return bytes->size();
}

}  // namespace hx::runner
