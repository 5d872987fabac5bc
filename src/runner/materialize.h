#pragma once
// Named documents ({name, b64}) written into a folder: the "runner.materialize" task and the
// input files of code tasks.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace hx::runner {

inline constexpr std::string_view MATERIALIZE_DEFAULT_SUBDIR = "halvanth_inputs";

// The file name a document is stored under: the last component of `name`, "/" and "\" both
// separating (a leading drive such as "C:" is dropped); nullopt when that component is
// empty, "." or "..".
std::optional<std::string> document_file_name(std::string_view name);

// Writes each usable entry of `files` (a JSON list of {name, b64}; anything else writes
// nothing) into the existing `folder`, in order; entries without a name or content, with an
// unusable name or content that is not strict Base64, and failed writes are skipped. A later
// entry with the same file name replaces the earlier file. Blocking file work: call it off
// the connection's reader.
struct NamedFiles {
  std::vector<std::string> written;  // in request order (a name written twice is listed twice)
  std::string failure;               // "could not write {name}: {e}" of the first failed write
};
NamedFiles write_named_files(const std::filesystem::path& folder, const nlohmann::json& files);

}  // namespace hx::runner
