/*
 * Opens folders by path or relative to an open folder, and lists their entries with getdents64.
 * Each entry's kind comes from the listing, and the file is queried only when the file system
 * leaves it unknown. Files are read through the shared regular-file reader, using this folder's
 * descriptor.
 */
#include "platform/folder_handle.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/regular_file.h"

namespace hx::platform {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC;
// One call lists a folder of several hundred entries.
constexpr std::size_t kListingBuffer = 32 * 1024;

ListedKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return ListedKind::regular;
  if (S_ISDIR(mode)) return ListedKind::folder;
  if (S_ISLNK(mode)) return ListedKind::link;
  return ListedKind::other;
}

ListedKind kind_of(int folder, const dirent64& entry) {
  switch (entry.d_type) {
    case DT_REG: return ListedKind::regular;
    case DT_DIR: return ListedKind::folder;
    case DT_LNK: return ListedKind::link;
    case DT_UNKNOWN: break;  // some file systems leave the type to a query
    default: return ListedKind::other;
  }
  struct stat st {};
  // Queried without following links, so a link is reported as a link, as the listing itself would.
  if (::fstatat(folder, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return ListedKind::unknown;
  return kind_of_mode(st.st_mode);
}

bool is_dot_or_dot_dot(const char* name) {
  // Example: "." and ".." match, but "..a" and ".x" do not.
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

Result<FolderHandle> FolderHandle::open(const std::string& path) {
  Fd fd(::open(path.c_str(), kFolderFlags));
  if (!fd) return fail(std::strerror(errno));
  return FolderHandle(std::move(fd));
}

Result<FolderHandle> FolderHandle::open_child(const char* name) const {
  // With O_NOFOLLOW, a link named `name` fails to open instead of leading elsewhere.
  Fd fd(::openat(fd_.get(), name, kFolderFlags | O_NOFOLLOW));
  if (!fd) return fail(std::strerror(errno));
  return FolderHandle(std::move(fd));
}

bool FolderHandle::list(const std::function<bool(const ListedEntry&)>& each) const {
  const auto buffer = std::make_unique_for_overwrite<char[]>(kListingBuffer);
  for (;;) {
    // Each call continues from the descriptor's offset, so the listing picks up where an earlier
    // call left it.
    const ssize_t got = ::getdents64(fd_.get(), buffer.get(), kListingBuffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    for (ssize_t at = 0; at < got;) {
      const auto& entry = *reinterpret_cast<const dirent64*>(buffer.get() + at);
      // Advanced before any skip, since d_reclen is the only way to reach the next record.
      at += entry.d_reclen;
      if (is_dot_or_dot_dot(entry.d_name)) continue;
      // Stopping early still counts as success.
      if (!each(ListedEntry{entry.d_name, kind_of(fd_.get(), entry)})) return true;
    }
  }
}

bool FolderHandle::is_folder(const char* name) const {
  struct stat st {};
  return ::fstatat(fd_.get(), name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

Result<std::size_t> FolderHandle::read_file(const char* name, std::string& buffer,
                                            std::size_t max_bytes) const {
  return read_listed_regular_file(fd_.get(), name, buffer, max_bytes);
}

}  // namespace hx::platform
