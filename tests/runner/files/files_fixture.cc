/*
 * Writes the given bytes to `root / rel` in binary mode, creating any missing parent folders and
 * truncating an existing file, then returns the full path.
 */
#include "runner/files/files_fixture.h"

#include <fstream>

namespace hx::runner::test {

std::filesystem::path put_file(const std::filesystem::path& root, const std::string& rel,
                               std::string_view bytes) {
  const auto path = root / rel;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

}  // namespace hx::runner::test
