#pragma once
// The folders the app keeps for itself under the XDG homes, closed to other accounts at start:
// the web view's cache stores the addresses the pages loaded, the proxy's secret among them, and
// the data folder holds the pages' storage and the logs.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hx::shell {

// A folder of the app's that was left as it is, and why.
struct FolderLeft {
  std::filesystem::path dir;
  std::string reason;
};

// Makes the data and cache folders of `identifier` (when missing) and sets them, and the config
// folder when something else made it, to mode 0700; the ones left as they are (a link, another
// account's folder, a failure), for the log once it is installed.
std::vector<FolderLeft> close_app_folders(std::string_view identifier);

// The one log line that names a folder left as it is.
void log_folder_left(const FolderLeft& left);

}  // namespace hx::shell
