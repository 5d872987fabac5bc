#include "platform/regular_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <utility>
#include <fcntl.h>
#include <fmt/format.h>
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

// 0 when `mode` is a regular file; else the refusal (a folder keeps the system's EISDIR).
int refusal_of(mode_t mode) {
  if (S_ISREG(mode)) return 0;
  if (S_ISDIR(mode)) return EISDIR;
  return NOT_REGULAR;
}

// Empty when `mode` is a regular file; else the refusal's text.
std::string refusal(mode_t mode) {
  const int why = refusal_of(mode);
  return why == 0 ? std::string() : error_text(why);
}

// Reads leave the descriptor non-blocking: it means nothing to a regular file, and making it
// blocking again would cost two system calls per file in a search.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// open_regular_file, asking first what `name` is only when `look_first`; `opened` receives
// what the opened file is.
expected<Fd, int> open_checked(int folder, const char* name, int flags, mode_t mode, bool look_first,
                               struct stat& opened) {
  if (look_first) {
    struct stat st {};
    const int at = (flags & O_NOFOLLOW) != 0 ? AT_SYMLINK_NOFOLLOW : 0;
    // A name that is missing may be made; a link is the open's to judge.
    if (::fstatat(folder, name, &st, at) == 0 && !S_ISLNK(st.st_mode)) {
      if (const int why = refusal_of(st.st_mode)) return unexpected<int>(why);
    }
  }
  Fd fd(::openat(folder, name, flags | O_NONBLOCK, mode));
  if (!fd) return unexpected<int>(errno);
  if (::fstat(fd.get(), &opened) != 0) return unexpected<int>(errno);
  if (const int why = refusal_of(opened.st_mode)) return unexpected<int>(why);
  if ((flags & O_NONBLOCK) == 0) {
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return unexpected<int>(errno);
  }
  return fd;
}

// Reads `fd` into `buffer` until its end or until more than `max_bytes` have been read; the
// count read. `on_disk` is the file's size when opened.
expected<std::size_t, int> read_loop(int fd, std::size_t on_disk, std::string& buffer,
                                     std::size_t max_bytes) {
  max_bytes = std::min(max_bytes, READ_UNBOUNDED);
  constexpr std::size_t kFirstRead = 1 << 16;
  std::size_t got = 0;
  for (;;) {
    // The size on disk guides the first read; the read goes on until the end of the file.
    const std::size_t step = got == 0 ? std::max(kFirstRead, on_disk + 1) : got;
    const std::size_t want = std::min(step, max_bytes + 1 - got);
    if (buffer.size() < got + want) buffer.resize(got + want);
    const ssize_t n = ::read(fd, buffer.data() + got, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected<int>(errno);
    }
    if (n == 0) return got;
    got += static_cast<std::size_t>(n);
    if (got > max_bytes) return got;
    // A short read that reached the size the file had when opened is its end: asking once
    // more only to hear "no more" would cost a system call per file in a search.
    if (static_cast<std::size_t>(n) < want && got == on_disk) return got;
  }
}

std::size_t size_of(const struct stat& st) {
  return st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// The bounded read of `name` in `folder` (read_regular_file's).
Result<std::size_t> read_bounded(int folder, const char* name, bool look_first, std::string& buffer,
                                 std::size_t max_bytes) {
  struct stat st {};
  const auto fd = open_checked(folder, name, kReadFlags, 0, look_first, st);
  if (!fd) return fail(error_text(fd.error()));
  const auto got = read_loop(fd->get(), size_of(st), buffer, max_bytes);
  if (!got) return fail(error_text(got.error()));
  return *got;
}

}  // namespace

std::string error_text(int error) {
  if (error == NOT_REGULAR) return std::string(NOT_A_REGULAR_FILE);
  if (error == TOO_LARGE) return fmt::format("file too large (over {} MiB)", PAGE_READ_LIMIT >> 20);
  return errno_text(error);
}

expected<Fd, int> open_regular_file(int folder, const char* name, int flags, mode_t mode) {
  struct stat st {};
  return open_checked(folder, name, flags, mode, true, st);
}

expected<std::string, int> read_page_file(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return unexpected<int>(errno);
  const std::size_t on_disk = size_of(st);
  if (on_disk > PAGE_READ_LIMIT) return unexpected<int>(TOO_LARGE);
  std::string content;
  const auto got = read_loop(fd, on_disk, content, PAGE_READ_LIMIT);
  if (!got) return unexpected<int>(got.error());
  if (*got > PAGE_READ_LIMIT) return unexpected<int>(TOO_LARGE);
  content.resize(*got);
  return content;
}

Result<std::size_t> read_regular_file(const std::filesystem::path& path, std::string& buffer,
                                      std::size_t max_bytes) {
  return read_bounded(AT_FDCWD, path.c_str(), true, buffer, max_bytes);
}

Result<std::size_t> read_listed_regular_file(int folder, const char* name, std::string& buffer,
                                             std::size_t max_bytes) {
  return read_bounded(folder, name, false, buffer, max_bytes);
}

Result<std::string> read_regular_file(const std::string& path) {
  auto fd = open_regular_file(AT_FDCWD, path.c_str(), kReadFlags);
  auto content = fd ? read_page_file(fd->get()) : unexpected<int>(fd.error());
  // Here a folder is one more thing that is not a regular file.
  if (!content) return fail(error_text(content.error() == EISDIR ? NOT_REGULAR : content.error()));
  return std::move(*content);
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
