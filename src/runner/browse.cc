/*
 * Lists one level of a folder for the browse request. The start folder is chosen, then
 * canonicalised for display, and parent_text works on that shown text, not on the filesystem.
 * Entries are read in directory order until the cap and then sorted, so a capped folder keeps
 * whichever entries came first, not the first ones by name.
 */
#include "runner/browse.h"

#include <algorithm>
#include <system_error>

#include "runner/fs_io.h"
#include "runner/text_case.h"
#include "runner/utf8_text.h"

namespace hx::runner {

namespace fs = std::filesystem;

fs::path browse_start_folder(std::string_view requested, const std::optional<fs::path>& home) {
  const std::string_view trimmed = trim_unicode_white_space(requested);
  if (!trimmed.empty()) return fs::path(std::string(trimmed));
  if (home) return *home;
  return fs::path("/");
}

std::optional<std::string> parent_text(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  // Examples: "/a/b/" gives "/a", "a" gives "", "//x" gives "/" (slashes before the last component
  // collapse), and "/" gives none.
  if (end == 0) return std::nullopt;  // empty, or the root itself
  const std::size_t slash = path.substr(0, end).rfind('/');
  if (slash == std::string_view::npos) return std::string();
  std::size_t keep = slash;
  while (keep > 0 && path[keep - 1] == '/') --keep;
  if (keep == 0) return std::string("/");
  return std::string(path.substr(0, keep));
}

BrowseListing browse_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path shown = fs::canonical(folder, ec);
  // On failure the uncanonical folder is listed; if it cannot be opened either, the listing has no
  // entries.
  if (ec) shown = folder;
  BrowseListing out;
  out.path = utf8_lossy(shown.native());
  out.parent = parent_text(out.path);

  fs::directory_iterator it(shown, ec);
  if (!ec) {
    // An error while advancing ends the listing with what was read so far.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string name = utf8_lossy(it->path().filename().native());
      if (!name.empty() && name.front() == '.') continue;  // hidden names do not count
      const bool is_dir = listed_type(*it) == fs::file_type::directory;
      out.entries.push_back({std::move(name), is_dir});
      // The cap counts only kept entries, so hidden names never use it up.
      if (out.entries.size() >= BROWSE_MAX_ENTRIES) break;
    }
  }

  std::vector<std::pair<std::string, BrowseEntry>> keyed;
  keyed.reserve(out.entries.size());
  // Each lower-cased key is computed once, and the stable sort keeps directory order among equal
  // keys.
  for (auto& e : out.entries) keyed.emplace_back(lower_full(e.name), std::move(e));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.is_dir != b.second.is_dir) return a.second.is_dir;
    return a.first < b.first;
  });
  out.entries.clear();
  for (auto& [key, e] : keyed) out.entries.push_back(std::move(e));
  return out;
}

nlohmann::json browse_payload(const std::string& req_id, const BrowseListing& listing) {
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& e : listing.entries) {
    entries.push_back({{"is_dir", e.is_dir}, {"name", e.name}});
  }
  return {{"entries", std::move(entries)},
          {"parent", listing.parent ? nlohmann::json(*listing.parent) : nlohmann::json(nullptr)},
          {"path", listing.path},
          {"req_id", req_id}};
}

}  // namespace hx::runner
