/*
 * Request paths are resolved purely by text: lexical splits a path into names with "." dropped and
 * ".." popped, to_path joins them with "/", and begins_with tests containment name by name, so
 * symbolic links are not followed here.
 */
#include "runner/paths.h"

#include <vector>

#include <fmt/format.h>

#include "runner/request.h"

namespace hx::runner {

namespace {

struct Lexical {
  bool absolute = false;
  std::vector<std::string> names;
};

Lexical lexical(const std::filesystem::path& path) {
  Lexical out;
  out.absolute = path.has_root_directory();
  // relative_path skips the root; a leading ".." has nothing to pop and is dropped, so "/../etc"
  // and "../etc" both reduce to "etc", the first staying absolute.
  for (const auto& part : path.relative_path()) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!out.names.empty()) out.names.pop_back();
      continue;
    }
    out.names.push_back(name);
  }
  return out;
}

std::filesystem::path to_path(const Lexical& l) {
  std::string text = l.absolute ? "/" : "";
  for (std::size_t i = 0; i < l.names.size(); ++i) {
    if (i) text += '/';
    text += l.names[i];
  }
  return std::filesystem::path(text);
}

// Component by component, not as text: /proj2/a is not inside /proj.
bool begins_with(const Lexical& full, const Lexical& base) {
  // An empty relative base contains every path, absolute ones included.
  if (base.names.empty() && !base.absolute) return true;
  if (full.absolute != base.absolute || full.names.size() < base.names.size()) return false;
  for (std::size_t i = 0; i < base.names.size(); ++i) {
    if (full.names[i] != base.names[i]) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path normalize_path(const std::filesystem::path& path) { return to_path(lexical(path)); }

hx::Result<ResolvedPath> resolve_task_path(const std::optional<std::filesystem::path>& root,
                                           const std::string& path_text) {
  if (!root) return hx::fail(NO_PROJECT_FOLDER);
  if (auto refusal = nul_refusal_of(path_text, "path")) return hx::fail(*refusal);
  const Lexical base = lexical(*root);
  const std::filesystem::path requested(path_text);
  const std::filesystem::path candidate =
      requested.has_root_directory() ? requested : to_path(base) / requested;
  const Lexical full = lexical(candidate);
  if (!begins_with(full, base)) {
    return hx::fail(fmt::format("path '{}' is outside the project folder", path_text));
  }
  return ResolvedPath{to_path(full), to_path(base)};
}

asio::awaitable<void> adopt_task_root(std::shared_ptr<RunnerState> state, const nlohmann::json& request) {
  auto root = opt_text(request, "root");
  // A NUL would make the folder tested another than the one kept.
  if (!root || root->empty() || nul_refusal_of(*root, "root")) co_return;
  std::filesystem::path folder(*root);
  std::error_code ec;
  // A root that is missing, not a directory or unreadable is ignored without a message, keeping
  // the current folder.
  if (!std::filesystem::is_directory(folder, ec) || ec) co_return;
  auto held = co_await state->root.lock();
  *held = std::move(folder);
}

asio::awaitable<std::optional<std::filesystem::path>> project_root(std::shared_ptr<RunnerState> state) {
  co_return co_await state->root.copy();
}

}  // namespace hx::runner
