#pragma once
// Path texts worked on lexically, as the path module answers them: "." for an empty result,
// no trailing slash but on the root, ".." and "." folded away.
#include <string>
#include <string_view>
#include <vector>

namespace hx::fw::detail {

std::string normalize_path(std::string_view text);
// Non-empty parts joined with "/" and normalized (an absolute later part does not restart).
std::string join_paths(const std::vector<std::string>& parts);
// From the right, the parts up to the last absolute one (else `cwd` in front), normalized.
std::string resolve_paths(const std::vector<std::string>& parts, const std::string& cwd);
std::string path_dirname(std::string_view text);
std::string path_basename(std::string_view text);
// ".txt" of "a/b.txt"; "" for no extension or a hidden file's leading dot.
std::string path_extname(std::string_view text);

}  // namespace hx::fw::detail
