/*
 * Stages a file under a random name in its destination folder, where the caller writes, reads
 * back, seals and checks it before commit renames it over the target. The folder descriptor opened
 * by create resolves every later name operation, so the identity check, rename, unlink and folder
 * flush all act on that one directory. The destructor unlinks the staged name unless commit
 * renamed it.
 */
#include "platform/staged_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <system_error>

#include "platform/executable_check.h"

namespace hx::platform {
namespace {

// After this many name collisions in a row, create gives up with EEXIST.
constexpr int kCreateAttempts = 16;

std::string errno_text(const std::string& what, int err) {
  return what + ": " + std::system_category().message(err);
}

std::string random_suffix() {
  unsigned char bytes[8] = {};
  // If getrandom cannot fill all eight bytes, the pid XORed with the current time fills them;
  // O_EXCL in create still refuses any existing name.
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const auto now =
        static_cast<unsigned long long>(::getpid()) ^ static_cast<unsigned long long>(::time(nullptr));
    std::memcpy(bytes, &now, sizeof bytes);
  }
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace

StagedFile::StagedFile(Fd file, Fd dir, std::filesystem::path path)
    : file_(std::move(file)), dir_(std::move(dir)), path_(std::move(path)) {}

StagedFile::~StagedFile() {
  if (!committed_ && !path_.empty() && dir_.valid()) {
    ::unlinkat(dir_.get(), path_.filename().c_str(), 0);
  }
}

Result<StagedFile> StagedFile::create(const std::filesystem::path& dir, std::string_view prefix) {
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return fail(errno_text(dir.string(), errno));
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    const std::string name = std::string(prefix) + random_suffix();
    // O_EXCL makes an existing name fail with EEXIST rather than opening that file, and O_NOFOLLOW
    // refuses a symlink as the last component.
    Fd fd(::openat(dir_fd.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) return StagedFile(std::move(fd), std::move(dir_fd), dir / name);
    if (errno != EEXIST) return fail(errno_text((dir / name).string(), errno));
  }
  return fail(errno_text(dir.string(), EEXIST));
}

Result<void> StagedFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = ::write(file_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(path_.string(), errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string> StagedFile::read_all() const {
  struct stat st {};
  if (::fstat(file_.get(), &st) != 0) return fail(errno_text(path_.string(), errno));
  // Sized by fstat; the loop stops at end of file and resize trims to what was read, so a file
  // that shrank meanwhile gives its shorter content.
  std::string out(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    const auto n = ::pread(file_.get(), out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_text(path_.string(), errno));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

Result<void> StagedFile::seal(const std::filesystem::path& like) {
  struct stat target {};
  if (::stat(like.c_str(), &target) != 0) return fail(errno_text(like.string(), errno));
  if (::fchmod(file_.get(), target.st_mode & 07777) != 0) return fail(errno_text(path_.string(), errno));
  if (::fsync(file_.get()) != 0) return fail(errno_text(path_.string(), errno));
  const std::string self = fmt::format("/proc/self/fd/{}", file_.get());
  // Reopening the /proc/self/fd link gives a new read-only descriptor to the same file, which
  // replaces the writable one.
  Fd reader(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
  if (!reader) return fail(errno_text(path_.string(), errno));
  file_ = std::move(reader);
  return {};
}

Result<void> StagedFile::check_native_program() const { return check_native_header(file_); }

std::filesystem::path StagedFile::descriptor_path() const {
  return fmt::format("/proc/{}/fd/{}", ::getpid(), file_.get());
}

Result<void> StagedFile::commit(const std::filesystem::path& target) {
  // Both names are resolved against dir_ below, so the target must share the staged file's folder.
  if (target.parent_path() != path_.parent_path())
    return fail(target.string() + ": not beside the staged file");
  struct stat ours {
  }, named{};
  if (::fstat(file_.get(), &ours) != 0) return fail(errno_text(path_.string(), errno));
  if (::fstatat(dir_.get(), path_.filename().c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(errno_text(path_.string(), errno));
  }
  // Device and inode of our descriptor must match what the name now leads to, read without
  // following a link, so a swapped-in file or symlink is refused.
  if (ours.st_dev != named.st_dev || ours.st_ino != named.st_ino) {
    return fail(path_.string() + ": replaced while it was being installed");
  }
  if (::renameat(dir_.get(), path_.filename().c_str(), dir_.get(), target.filename().c_str()) != 0) {
    return fail(errno_text(target.string(), errno));
  }
  // Set as soon as the rename succeeds, so a failed folder flush does not make the destructor
  // remove the staged name.
  committed_ = true;
  if (::fsync(dir_.get()) != 0) return fail(errno_text(target.parent_path().string(), errno));
  return {};
}

void remove_staged_leftovers(const std::filesystem::path& dir, std::string_view prefix) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

bool writable_folder(const std::filesystem::path& dir) {
  struct stat st {};
  // X_OK on a folder is the search right, which creating an entry needs as well.
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace hx::platform
