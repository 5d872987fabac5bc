/*
 * Lexical path helpers that never read the disk: normalize_path is the base, using
 * std::filesystem's lexically_normal and then trimming trailing slashes. join_paths and
 * resolve_paths build a text from parts and normalize it, and path_dirname normalizes before it
 * splits. path_basename works on the raw text, and path_extname is built on it.
 */
#include "framework/modules/path_text.h"

#include <filesystem>

namespace hx::fw::detail {

namespace fs = std::filesystem;

std::string normalize_path(std::string_view text) {
  if (text.empty()) return ".";
  std::string out = fs::path(text).lexically_normal().string();
  while (out.size() > 1 && out.ends_with('/')) out.pop_back();
  return out.empty() ? "." : out;
}

std::string join_paths(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize_path(joined);
}

std::string resolve_paths(const std::vector<std::string>& parts, const std::string& cwd) {
  std::vector<std::string> used;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it->empty()) continue;
    used.insert(used.begin(), *it);
    // The walk goes from the right and stops at the last absolute part: ["a", "/b", "c"] gives
    // "/b/c".
    if (it->starts_with('/')) return join_paths(used);
  }
  // With no absolute part the working folder goes in front: ["x"] with cwd "/w" gives "/w/x".
  used.insert(used.begin(), cwd);
  return join_paths(used);
}

std::string path_dirname(std::string_view text) {
  const std::string normal = normalize_path(text);
  if (normal == "/") return "/";
  const auto slash = normal.rfind('/');
  if (slash == std::string::npos) return ".";
  // A slash at index 0 means the parent is the root: "/a" gives "/".
  return slash == 0 ? "/" : normal.substr(0, slash);
}

std::string path_basename(std::string_view text) {
  std::string_view rest = text;
  while (rest.size() > 1 && rest.ends_with('/')) rest.remove_suffix(1);
  if (rest == "/") return "";
  const auto slash = rest.rfind('/');
  return std::string(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
}

std::string path_extname(std::string_view text) {
  const std::string base = path_basename(text);
  const auto dot = base.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string::npos || dot == 0) return "";
  return base.substr(dot);
}

}  // namespace hx::fw::detail
