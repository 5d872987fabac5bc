/*
 * Wraps read, write, seek, stat and truncate on an owned descriptor. Read and write are retried on
 * EINTR, and failures become the system's error text.
 */
#include "platform/open_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace hx::platform {
namespace {

unexpected<std::string> os_error() { return fail(std::strerror(errno)); }

int whence(SeekFrom from) {
  switch (from) {
    case SeekFrom::current: return SEEK_CUR;
    case SeekFrom::end: return SEEK_END;
    case SeekFrom::start: break;
  }
  // Any value not listed also seeks from the start.
  return SEEK_SET;
}

}  // namespace

Result<std::string> OpenFile::read(std::size_t max_bytes) {
  std::string buffer(max_bytes, '\0');
  ssize_t n = 0;
  do {
    // One read call: the result may be shorter than max_bytes, and it is empty at end of file.
    n = ::read(fd_.get(), buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return os_error();
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

Result<std::size_t> OpenFile::write(std::string_view bytes) {
  ssize_t n = 0;
  do {
    // A partial write is returned as its count, not retried.
    n = ::write(fd_.get(), bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return os_error();
  return static_cast<std::size_t>(n);
}

Result<std::int64_t> OpenFile::seek(std::int64_t offset, SeekFrom from) {
  const off_t at = ::lseek(fd_.get(), static_cast<off_t>(offset), whence(from));
  if (at < 0) return os_error();
  return static_cast<std::int64_t>(at);
}

Result<FileInfo> OpenFile::stat() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return os_error();
  return file_info(st);
}

Result<void> OpenFile::truncate(std::uint64_t length) {
  // A length off_t cannot hold is one the system would refuse as too large.
  if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    // With a 64-bit off_t, a length of 2^63 bytes or more fails here with EFBIG's text.
    return fail(std::strerror(EFBIG));
  }
  if (::ftruncate(fd_.get(), static_cast<off_t>(length)) != 0) return os_error();
  return {};
}

}  // namespace hx::platform
