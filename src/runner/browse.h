#pragma once
// Folder browsing for "runner.browse": one level of any folder of the machine, not bound to
// the project folder.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace hx::runner {

inline constexpr std::size_t BROWSE_MAX_ENTRIES = 500;

struct BrowseEntry {
  std::string name;
  bool is_dir = false;  // a folder and not a link
};

struct BrowseListing {
  std::string path;
  std::optional<std::string> parent;  // none at "/" or for an empty path
  std::vector<BrowseEntry> entries;
};

// The folder to list: the trimmed request path, else the home folder, else "/".
std::filesystem::path browse_start_folder(std::string_view requested,
                                          const std::optional<std::filesystem::path>& home);

// `path` without its last component; none when it has none.
std::optional<std::string> parent_text(std::string_view path);

// Canonicalises (the folder unchanged when that fails), then lists at most
// BROWSE_MAX_ENTRIES entries whose names do not begin with ".", folders first, then by
// lower-cased name. Blocking: run it off the connection's reader.
BrowseListing browse_folder(const std::filesystem::path& folder);

// The "runner.browse_result" payload {entries, parent, path, req_id}.
nlohmann::json browse_payload(const std::string& req_id, const BrowseListing& listing);

}  // namespace hx::runner
