/*
 * Wraps the platform's regular-file reads and writes for the file tasks. It also reads a listed
 * entry's type without following links, and creates parent folders before writes as a best effort.
 */
#include "runner/fs_io.h"

#include <system_error>

#include "platform/regular_file.h"

namespace hx::runner {

hx::Result<std::string> read_whole_file(const std::filesystem::path& path) {
  std::string data;
  auto got = platform::read_regular_file(path, data, platform::READ_UNBOUNDED);
  if (!got) return hx::fail(got.error());
  // The string is sized to the byte count that the read reported, so it holds exactly what was
  // read.
  data.resize(*got);
  return data;
}

hx::Result<std::size_t> read_file_limited(const std::filesystem::path& path, std::string& buffer,
                                          std::size_t max_bytes) {
  return platform::read_regular_file(path, buffer, max_bytes);
}

std::filesystem::file_type listed_type(const std::filesystem::directory_entry& entry) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // is_symlink looks at the entry itself, so a link to a folder is reported as symlink, not
  // directory.
  if (entry.is_symlink(ec)) return fs::file_type::symlink;
  if (ec) return fs::file_type::none;
  // Not a link, so these read the type that the listing cached.
  if (entry.is_directory(ec)) return fs::file_type::directory;
  if (ec) return fs::file_type::none;
  if (entry.is_regular_file(ec)) return fs::file_type::regular;
  // An entry that is neither a folder nor a regular file, such as a socket, gives unknown; a query
  // error gives none.
  return ec ? fs::file_type::none : fs::file_type::unknown;
}

hx::Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  return platform::write_regular_file(path, bytes);
}

void create_parent_folders(const std::filesystem::path& path) {
  const auto parent = path.parent_path();
  if (parent.empty()) return;
  std::error_code ec;
  // The error is not reported here; a folder that could not be made shows up as the write's
  // failure.
  std::filesystem::create_directories(parent, ec);
}

}  // namespace hx::runner
