#pragma once
// The project folder and the resolution of request paths inside it (POSIX paths, lexical only).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "runner/state.h"

namespace hx::runner {

struct ResolvedPath {
  std::filesystem::path full;  // the request's path inside the project folder
  std::filesystem::path base;  // the normalised project folder
};

// "." dropped, ".." removes the last name (never above the root or the start), "/" separators.
std::filesystem::path normalize_path(const std::filesystem::path& path);
// Fails with the "No project folder" text, "invalid path: contains a NUL byte" or
// "path '{text}' is outside the project folder".
hx::Result<ResolvedPath> resolve_task_path(const std::optional<std::filesystem::path>& root,
                                           const std::string& path_text);
// A request's "root" naming an existing directory becomes the project folder.
asio::awaitable<void> adopt_task_root(std::shared_ptr<RunnerState> state, const nlohmann::json& request);
// A copy of the project folder taken under its lock.
asio::awaitable<std::optional<std::filesystem::path>> project_root(std::shared_ptr<RunnerState> state);

}  // namespace hx::runner
