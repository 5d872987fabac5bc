#pragma once
// Paths shown to the service relative to the project folder, "/"-separated.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hx::runner {

// `path` with `project` removed from its front component by component ("" for the folder
// itself), as UTF-8 text; none when `project` is not a prefix of `path`.
std::optional<std::string> path_inside(const std::filesystem::path& path,
                                       const std::filesystem::path& project);

// Adds the name `name` to the walked path `path` as std::filesystem::path's "/=" would: no
// separator after an empty path or one that already ends in "/".
void append_component(std::string& path, std::string_view name);

// path_inside, or the whole path when it lies elsewhere.
std::string relative_display_path(const std::filesystem::path& path, const std::filesystem::path& project);

}  // namespace hx::runner
