#pragma once
// Files that only the user may read: the runner's .halvanth folder and its audit log hold
// command texts, which can carry secrets; the app's own folders hold its logs and the web view's
// data and cache, whose stored addresses carry the proxy's secret.
#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace hx::platform {

// Creates `dir` with mode 0700 (its missing parents with the default mode); an existing folder
// is left as it is.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

// Whether make_folder_private may create a missing folder.
enum class Missing { create, leave };

// What make_folder_private found and did.
enum class PrivateFolder {
  made,    // it was missing and is now a new folder of mode 0700
  closed,  // a folder of this user's whose mode was not 0700 (left by an earlier version), now 0700
  kept,    // a folder of this user's already at 0700
  absent,  // missing, and Missing::leave
};

// Why make_folder_private left an entry as it is.
inline constexpr std::string_view kFolderIsLink = "it is a link";
inline constexpr std::string_view kNotAFolder = "it is not a folder";
inline constexpr std::string_view kOtherAccountsFolder = "it belongs to another account";

// Makes `dir` a folder that only this user may enter or read, mode 0700 whatever the umask: a
// missing one is created so (its missing parents with the default mode) when `missing` says so,
// and an existing folder of this user's is set so. Anything else keeps its mode and is not
// followed: a link (to a folder or not), an entry that is no folder, another account's folder;
// the error is one of the texts above, or the system's when the folder cannot be made or read.
Result<PrivateFolder> make_folder_private(const std::filesystem::path& dir, Missing missing);

// A new, uniquely named folder with mode 0700 directly under the system's temporary folder,
// its name starting with `prefix`: task workspaces hold scripts, inputs and outputs.
Result<std::filesystem::path> make_private_temp_dir(std::string_view prefix);

// Appends `bytes` with one write in append mode, creating the file with mode 0600, so records
// of concurrent writers never interleave.
Result<void> append_private(const std::filesystem::path& file, std::string_view bytes);

}  // namespace hx::platform
