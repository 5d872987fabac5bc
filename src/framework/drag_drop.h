#pragma once
// Files dragged onto a window reach its pages as events carrying the dropped paths.
#include <string>
#include <vector>

namespace hx::fw {

// "file:///tmp/a%20b.txt" -> "/tmp/a b.txt"; URIs that name no local file are left out.
std::vector<std::string> file_paths_from_uris(const std::vector<std::string>& uris);

// The paths a drag carrying `uris` announces to the window's pages. A drag that began in the
// application itself (a page or frame of one of its views) announces none: a page may set
// any file URI on its own drag, and the user chose no file by moving it.
std::vector<std::string> announced_paths(bool from_application, const std::vector<std::string>& uris);

}  // namespace hx::fw
