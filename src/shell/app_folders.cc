#include "shell/app_folders.h"

#include <optional>

#include "platform/app_log.h"
#include "platform/paths.h"
#include "platform/private_files.h"

namespace hx::shell {

std::vector<FolderLeft> close_app_folders(std::string_view identifier) {
  namespace p = hx::platform;
  const struct {
    std::optional<std::filesystem::path> dir;
    p::Missing missing;
  } folders[] = {
      {p::data_dir(identifier), p::Missing::create},
      {p::cache_dir(identifier), p::Missing::create},
      // Nothing of the app writes there; one that something else made is closed all the same.
      {p::config_dir(identifier), p::Missing::leave},
  };
  std::vector<FolderLeft> left;
  for (const auto& folder : folders) {
    if (!folder.dir) continue;
    if (auto closed = p::make_folder_private(*folder.dir, folder.missing); !closed) {
      left.push_back({*folder.dir, closed.error()});
    }
  }
  return left;
}

void log_folder_left(const FolderLeft& left) {
  hx::app_log(spdlog::level::warn, "{} is left as it is, not closed to other accounts: {}", left.dir.string(),
              left.reason);
}

}  // namespace hx::shell
