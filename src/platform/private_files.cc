#include "platform/private_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd.h"

namespace hx::platform {
namespace {

// Creates `dir` with mode 0700 (as far as the umask lets it; its missing parents with the
// default mode): true when it made it, false when an entry of that name was there already.
Result<bool> make_folder_0700(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    std::filesystem::create_directories(dir.parent_path(), ec);
  }
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  if (errno == EEXIST) return false;
  return fail(std::strerror(errno));
}

// Why the entry at `dir`, which the folder's open refused with `error`, is left as it is.
std::string refusal(const std::filesystem::path& dir, int error) {
  struct stat st {};
  if ((error == ELOOP || error == ENOTDIR) && ::lstat(dir.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return std::string(kFolderIsLink);
    if (!S_ISDIR(st.st_mode)) return std::string(kNotAFolder);
  }
  return std::strerror(error);
}

}  // namespace

Result<void> ensure_private_dir(const std::filesystem::path& dir) {
  auto made = make_folder_0700(dir);
  if (!made) return fail(made.error());
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  return fail("not a directory: " + dir.string());
}

Result<PrivateFolder> make_folder_private(const std::filesystem::path& dir, Missing missing) {
  bool made = false;
  if (missing == Missing::create) {
    auto created = make_folder_0700(dir);
    if (!created) return fail(created.error());
    made = *created;
  }
  // The checks and the mode change act on the descriptor of what was found, never on a name
  // that could be swapped for a link in between; a link in place of the folder is not opened.
  const Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    const int error = errno;
    if (error == ENOENT && missing == Missing::leave) return PrivateFolder::absent;
    return fail(refusal(dir, error));
  }
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return fail(std::strerror(errno));
  if (st.st_uid != ::geteuid()) return fail(std::string(kOtherAccountsFolder));
  // Exactly 0700: the umask may have taken bits of the owner's from a new folder too.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0) return fail(std::strerror(errno));
  if (made) return PrivateFolder::made;
  return (st.st_mode & 07777) == 0700 ? PrivateFolder::kept : PrivateFolder::closed;
}

Result<std::filesystem::path> make_private_temp_dir(std::string_view prefix) {
  std::error_code ec;
  const auto base = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(ec.message());
  std::string pattern = (base / std::string(prefix)).string() + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return fail(std::strerror(errno));
  return std::filesystem::path(pattern);
}

Result<void> append_private(const std::filesystem::path& file, std::string_view bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::strerror(errno));
  ssize_t n;
  do {
    n = ::write(fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  const int err = errno;
  ::close(fd);
  if (n < 0) return fail(std::strerror(err));
  if (static_cast<std::size_t>(n) != bytes.size()) return fail("short write");
  return {};
}

}  // namespace hx::platform
