#include "runner/fs_io.h"

#include <algorithm>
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

hx::Result<std::size_t> read_file_limited(const std::filesystem::path& path, std::string& buffer,
                                          std::size_t max_bytes) {
  errno = 0;
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return hx::fail(errno_text(errno));
  // Unbuffered: each read goes straight into `buffer`.
  std::setvbuf(f.get(), nullptr, _IONBF, 0);
  constexpr std::size_t kFirstRead = 1 << 16;
  std::size_t got = 0;
  for (;;) {
    const std::size_t want = std::min(got == 0 ? kFirstRead : got, max_bytes + 1 - got);
    if (buffer.size() < got + want) buffer.resize(got + want);
    errno = 0;
    const std::size_t n = std::fread(buffer.data() + got, 1, want, f.get());
    got += n;
    if (n < want) {
      if (std::ferror(f.get())) return hx::fail(errno_text(errno != 0 ? errno : EIO));
      return got;
    }
    if (got > max_bytes) return got;
  }
}

std::filesystem::file_type listed_type(const std::filesystem::directory_entry& entry) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (entry.is_symlink(ec)) return fs::file_type::symlink;
  if (ec) return fs::file_type::none;
  // Not a link, so these read the type that the listing cached.
  if (entry.is_directory(ec)) return fs::file_type::directory;
  if (ec) return fs::file_type::none;
  if (entry.is_regular_file(ec)) return fs::file_type::regular;
  return ec ? fs::file_type::none : fs::file_type::unknown;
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
