#include "runner/fs_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

namespace hx::runner {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string errno_text(int err) { return std::generic_category().message(err); }

}  // namespace

hx::Result<std::string> read_whole_file(const std::filesystem::path& path) {
  errno = 0;
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return hx::fail(errno_text(errno));
  std::string data;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // The size only guides the first allocation; the read goes on until the end of the file.
  if (!ec) data.reserve(size + 1);
  constexpr std::size_t kChunk = 1 << 16;
  for (;;) {
    const std::size_t old = data.size();
    const std::size_t want = data.capacity() > old + 1 ? data.capacity() - old : kChunk;
    data.resize(old + want);
    errno = 0;
    const std::size_t got = std::fread(data.data() + old, 1, want, f.get());
    data.resize(old + got);
    if (got < want) {
      if (std::ferror(f.get())) return hx::fail(errno_text(errno != 0 ? errno : EIO));
      break;
    }
  }
  return data;
}

hx::Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  errno = 0;
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) return hx::fail(errno_text(errno));
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) {
    return hx::fail(errno_text(errno != 0 ? errno : EIO));
  }
  errno = 0;
  if (std::fclose(f.release()) != 0) return hx::fail(errno_text(errno != 0 ? errno : EIO));
  return {};
}

void create_parent_folders(const std::filesystem::path& path) {
  const auto parent = path.parent_path();
  if (parent.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
}

}  // namespace hx::runner
