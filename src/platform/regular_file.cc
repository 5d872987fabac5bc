#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hx::platform {
namespace {

constexpr std::size_t kReadChunk = 1 << 16;
constexpr std::string_view kNotRegular = "not a regular file";

Result<std::string> system_error(int error) { return fail(std::strerror(error)); }

struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

}  // namespace

Result<std::string> read_regular_file(const std::string& path) {
  // Judged by name first, so a device is never even opened (opening some has effects).
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) return system_error(errno);
  if (!S_ISREG(named.st_mode)) return fail(std::string(kNotRegular));
  // Non-blocking, so a FIFO swapped in after the check cannot hold the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return system_error(errno);
  const Descriptor file{fd};
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return system_error(errno);
  if (!S_ISREG(opened.st_mode)) return fail(std::string(kNotRegular));
  // Read into a buffer of the file's size; a file that grows meanwhile is read on until its
  // end, one that shrinks is cut where it ends.
  std::string content(static_cast<std::size_t>(opened.st_size), '\0');
  std::size_t filled = 0;
  while (true) {
    if (filled == content.size()) content.resize(content.size() + kReadChunk);
    const ssize_t got = ::read(fd, content.data() + filled, content.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  content.resize(filled);
  return content;
}

}  // namespace hx::platform
