#pragma once
// Files that only the user may read: the runner's .halvanth folder and its audit log hold
// command texts, which can carry secrets.
#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace hx::platform {

// Creates `dir` with mode 0700 (its missing parents with the default mode); an existing folder
// is left as it is.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

// A new, uniquely named folder with mode 0700 directly under the system's temporary folder,
// its name starting with `prefix`: task workspaces hold scripts, inputs and outputs.
Result<std::filesystem::path> make_private_temp_dir(std::string_view prefix);

// Appends `bytes` with one write in append mode, creating the file with mode 0600, so records
// of concurrent writers never interleave.
Result<void> append_private(const std::filesystem::path& file, std::string_view bytes);

}  // namespace hx::platform
