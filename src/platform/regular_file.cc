#include "platform/regular_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hx::platform {
namespace {

class OpenFd {
 public:
  explicit OpenFd(int fd) : fd_(fd) {}
  ~OpenFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFd(const OpenFd&) = delete;
  OpenFd& operator=(const OpenFd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string errno_text(int err) { return std::strerror(err); }

// Empty when `mode` is a regular file; else the refusal (a folder keeps the system's text).
std::string refusal(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return errno_text(EISDIR);
  return std::string(NOT_A_REGULAR_FILE);
}

// Non-blocking, so a FIFO swapped in after a check is never waited on.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Reads the opened `descriptor` (taking it over) when it is a regular file.
Result<std::size_t> read_checked(int descriptor, std::string& buffer, std::size_t max_bytes) {
  max_bytes = std::min(max_bytes, READ_UNBOUNDED);
  OpenFd fd(descriptor);
  if (fd.get() < 0) return fail(errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_text(errno));
  if (auto why = refusal(st.st_mode); !why.empty()) return fail(why);

  constexpr std::size_t kFirstRead = 1 << 16;
  const std::size_t on_disk = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  std::size_t got = 0;
  for (;;) {
    // The size on disk guides the first read; the read goes on until the end of the file.
    const std::size_t step = got == 0 ? std::max(kFirstRead, on_disk + 1) : got;
    const std::size_t want = std::min(step, max_bytes + 1 - got);
    if (buffer.size() < got + want) buffer.resize(got + want);
    const ssize_t n = ::read(fd.get(), buffer.data() + got, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) return got;
    got += static_cast<std::size_t>(n);
    if (got > max_bytes) return got;
    // A short read that reached the size the file had when opened is its end: asking once
    // more only to hear "no more" would cost a system call per file in a search.
    if (static_cast<std::size_t>(n) < want && got == on_disk) return got;
  }
}

}  // namespace

Result<std::size_t> read_regular_file(const std::filesystem::path& path, std::string& buffer,
                                      std::size_t max_bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(errno_text(errno));
  if (auto why = refusal(st.st_mode); !why.empty()) return fail(why);
  return read_checked(::open(path.c_str(), kReadFlags), buffer, max_bytes);
}

Result<std::size_t> read_listed_regular_file(int folder, const char* name, std::string& buffer,
                                             std::size_t max_bytes) {
  return read_checked(::openat(folder, name, kReadFlags), buffer, max_bytes);
}

Result<std::string> read_regular_file(const std::string& path) {
  std::string content;
  auto got = read_regular_file(std::filesystem::path(path), content, READ_UNBOUNDED);
  if (!got) {
    // Here a folder is one more thing that is not a regular file.
    if (got.error() == errno_text(EISDIR)) return fail(std::string(NOT_A_REGULAR_FILE));
    return fail(got.error());
  }
  content.resize(*got);
  return content;
}

namespace {

Result<void> write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Truncates and rewrites the file itself: for the cases a replacement cannot serve.
Result<void> write_in_place(const std::filesystem::path& path, std::string_view bytes) {
  // Not truncated at open: only once the descriptor is known to be a regular file.
  OpenFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (fd.get() < 0) return fail(errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_text(errno));
  if (auto why = refusal(st.st_mode); !why.empty()) return fail(why);
  if (::ftruncate(fd.get(), 0) != 0) return fail(errno_text(errno));
  if (auto ok = write_all(fd.get(), bytes); !ok) return ok;
  if (::close(fd.release()) != 0) return fail(errno_text(errno));
  return {};
}

// A new file beside `target` with a name no one else uses; the descriptor, or -1 with errno.
int create_sibling(const std::filesystem::path& target, std::filesystem::path& made) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string suffix;
    for (std::uint32_t r = random(), i = 0; i < 8; ++i, r >>= 4) suffix.push_back(kHex[r & 15]);
    made = target;
    made.replace_filename("." + target.filename().string() + ".hx-" + suffix + ".tmp");
    // The mode follows the umask as a plain create would.
    const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

Result<void> write_regular_file(const std::filesystem::path& path, std::string_view bytes) {
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) {
    if (auto why = refusal(st.st_mode); !why.empty()) return fail(why);
  }
  // The content is written to a new file beside the target, which then takes the target's
  // place: a write that fails half-way (a full disk) leaves the old file whole. A link is
  // followed to the file it names; a dangling link and a file with several hard links are
  // written in place, as a replacement would cut those links.
  std::filesystem::path target = path;
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (!exists) return write_in_place(path, bytes);
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return write_in_place(path, bytes);
    target = real;
    std::free(real);
  }
  if (exists && st.st_nlink > 1) return write_in_place(path, bytes);

  std::filesystem::path temp;
  OpenFd fd(create_sibling(target, temp));
  if (fd.get() < 0) {
    // A folder that takes no new file may still hold a writable file.
    if (errno == EACCES || errno == EPERM) return write_in_place(path, bytes);
    return fail(errno_text(errno));
  }
  const auto discard = [&](int err) {
    ::unlink(temp.c_str());
    return fail(errno_text(err));
  };
  if (exists) {
    // The replacement keeps the old file's permissions and, where we may, its owner.
    if (::fchmod(fd.get(), st.st_mode & 07777) != 0) return discard(errno);
    // Only root may give a file away: elsewhere the new file stays ours, as any editor leaves it.
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
        ::fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
    }
  }
  if (auto ok = write_all(fd.get(), bytes); !ok) {
    ::unlink(temp.c_str());
    return ok;
  }
  if (::close(fd.release()) != 0) return discard(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return discard(errno);
  return {};
}

}  // namespace hx::platform
