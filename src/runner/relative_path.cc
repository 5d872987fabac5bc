/*
 * Makes path text relative to the project folder by walking both paths component by component;
 * path_inside matches and joins, relative_display_path falls back to the whole path, and
 * append_component extends a walked path text.
 */
#include "runner/relative_path.h"

#include "runner/utf8_text.h"

namespace hx::runner {

std::optional<std::string> path_inside(const std::filesystem::path& path,
                                       const std::filesystem::path& project) {
  auto p = path.begin();
  for (const auto& part : project) {
    if (part.empty()) continue;  // a trailing separator of the folder
    while (p != path.end() && p->empty()) ++p;
    // The match is per component, so /a/bc is not inside /a/b, and empty components on either side
    // are skipped.
    if (p == path.end() || *p != part) return std::nullopt;
    ++p;
  }
  std::string out;
  for (; p != path.end(); ++p) {
    if (p->empty()) continue;
    if (!out.empty()) out += '/';
    out += p->native();
  }
  return utf8_lossy(out);
}

void append_component(std::string& path, std::string_view name) {
  if (!path.empty() && !path.ends_with('/')) path += '/';
  path += name;
}

std::string relative_display_path(const std::filesystem::path& path, const std::filesystem::path& project) {
  if (auto inside = path_inside(path, project)) return std::move(*inside);
  return utf8_lossy(path.native());
}

}  // namespace hx::runner
