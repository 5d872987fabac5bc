/*
 * Confines file work to one folder by resolving every path with walk before acting on it. walk
 * strips the folder's prefix (as given or canonical), splits the rest into names and steps through
 * them with openat from a fresh descriptor of the held folder, keeping a stack of opened folders
 * so ".." pops one but never the root. Links are read with readlinkat and their target's names are
 * put in front of those still to walk; an absolute target counts only when it leads back inside.
 * Each public operation takes the parent descriptor and last name that place returns and acts
 * through the *at calls, so nothing is looked up again from a path string. File opens and whole
 * reads go through open_regular_file and read_page_file, whose error values os_error turns into
 * text.
 */
#include "platform/scoped_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <fmt/format.h>

#include "platform/regular_file.h"

namespace hx::platform {
namespace fs = std::filesystem;

namespace {

// Counted over the whole walk, not per name: the 41st link met on one path fails with ELOOP.
constexpr int kMaxLinks = 40;  // as the kernel's own limit on links in one lookup

// exists tells a refusal from an absent path by this prefix, so the text must keep "forbidden
// path: " at its start.
std::string forbidden(const std::string& path) { return fmt::format("forbidden path: {}", path); }

// A path is text to us and a C string to the kernel: a NUL byte would make the name we judged
// ("..\0x" is not "..") differ from the one opened (".."), so such a path is never walked.
bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// An errno value or one of regular_file.h's.
std::string os_error(const std::string& path, int error) {
  // error_text turns NOT_REGULAR and TOO_LARGE into their own texts and any other value into the
  // system's, e.g. "a/b: not a regular file".
  return fmt::format("{}: {}", path, error_text(error));
}

// The names of a path below the folder, without "" and ".".
void push_names(std::deque<std::string>& out, std::string_view text, bool front) {
  // Names are gathered first so that a front insertion keeps their order: "a/b" put in front of
  // the queued "c" gives a, b, c. "/x//./y/" gives x and y; ".." is kept for walk to judge; ""
  // gives no names.
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto slash = text.find('/', start);
    const auto end = slash == std::string_view::npos ? text.size() : slash;
    std::string name(text.substr(start, end - start));
    if (!name.empty() && name != ".") names.push_back(std::move(name));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (front) {
    out.insert(out.begin(), names.begin(), names.end());
  } else {
    out.insert(out.end(), names.begin(), names.end());
  }
}

// `text` below `root` ("" for the root itself), or nullopt when it is not below it.
std::optional<std::string_view> below(std::string_view text, const std::string& root) {
  if (!text.starts_with(root)) return std::nullopt;
  text.remove_prefix(root.size());
  // Without this check "/rootx" would count as below "/root"; "/root/a" gives "/a" and "/root"
  // gives "".
  if (!text.empty() && text.front() != '/') return std::nullopt;
  return text;
}

std::int64_t millis(const timespec& t) {
  // Nanoseconds are truncated to whole milliseconds: 2 s and 999,999,999 ns give 2999.
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A new O_PATH descriptor of the same folder, so each Place owns one independent of walk's stack
// and of fd_; an invalid Fd with errno set when the open fails.
Fd reopen(int dir) { return Fd(openat(dir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC)); }

// Depth first. A link is removed itself and never followed: fstatat looks without following and
// the folder open uses O_NOFOLLOW. `path` serves only the error texts.
hx::Result<void> remove_tree(int dir, const std::string& name, const std::string& path) {
  struct stat st {};
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return hx::fail(os_error(path, errno));
  if (S_ISDIR(st.st_mode)) {
    const int sub = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) return hx::fail(os_error(path, errno));
    DIR* listing = fdopendir(sub);
    if (listing == nullptr) {
      close(sub);
      return hx::fail(os_error(path, errno));
    }
    // All names are read before any is removed, so readdir never walks a folder that is changing
    // under it.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(listing)) {
      const std::string child = entry->d_name;
      if (child != "." && child != "..") names.push_back(child);
    }
    hx::Result<void> done;
    for (const auto& child : names) {
      // The first failure stops the removal; it is returned only after the listing is closed.
      done = remove_tree(dirfd(listing), child, path + "/" + child);
      if (!done) break;
    }
    closedir(listing);
    if (!done) return done;
    if (unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return hx::fail(os_error(path, errno));
    return {};
  }
  if (unlinkat(dir, name.c_str(), 0) != 0) return hx::fail(os_error(path, errno));
  return {};
}

}  // namespace

FileInfo file_info(const struct stat& st) {
  FileInfo info;
  info.is_file = S_ISREG(st.st_mode);
  info.is_directory = S_ISDIR(st.st_mode);
  info.is_symlink = S_ISLNK(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.mtime_ms = millis(st.st_mtim);
  info.atime_ms = millis(st.st_atim);
  info.ctime_ms = millis(st.st_ctim);
  info.mode = st.st_mode;
  // Judges only the owner's write bit, not whether the caller may write.
  info.readonly = (st.st_mode & S_IWUSR) == 0;
  return info;
}

ScopedDir::ScopedDir(fs::path given, fs::path canonical, Fd fd)
    : given_(std::move(given)), canonical_(std::move(canonical)), fd_(std::make_shared<Fd>(std::move(fd))) {}

hx::Result<ScopedDir> ScopedDir::open(const fs::path& root) {
  std::error_code ec;
  // canonical resolves links and "..", and fails for a folder that does not exist; the lexically
  // normal form is kept as well so paths written with the root as the caller named it are accepted
  // too.
  const fs::path canonical = fs::canonical(root, ec);
  if (ec) return hx::fail(os_error(root.string(), ec.value()));
  Fd fd(::open(canonical.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return hx::fail(os_error(root.string(), errno));
  return ScopedDir(root.lexically_normal(), canonical, std::move(fd));
}

hx::Result<ScopedDir::Place> ScopedDir::place(const std::string& path, bool follow_last) const {
  return walk(path, follow_last, Missing::fail);
}

hx::Result<ScopedDir::Place> ScopedDir::walk(const std::string& path, bool follow_last,
                                             Missing missing) const {
  if (holds_nul(path)) return hx::fail(forbidden(path));
  std::string given = given_.string();
  while (given.size() > 1 && given.ends_with('/')) given.pop_back();
  auto rest = below(path, given);
  if (!rest) rest = below(path, canonical_.string());
  if (!rest) return hx::fail(forbidden(path));
  std::deque<std::string> names;
  push_names(names, *rest, false);

  std::vector<Fd> dirs;
  // dirs[0] is always the root; every folder stepped into is pushed above it, and the walk never
  // holds a path string to a folder.
  dirs.push_back(reopen(fd_->get()));
  if (!dirs.back()) return hx::fail(os_error(path, errno));
  int links = 0;
  int assumed = 0;  // folders below dirs.back() that Missing::assume takes as made
  while (!names.empty()) {
    std::string name = std::move(names.front());
    names.pop_front();
    if (assumed > 0) {
      // A folder still to be made is empty: ".." leaves it, any other name is one more.
      assumed += name == ".." ? -1 : 1;
      continue;
    }
    if (name == "..") {
      // ".." undoes the last step actually taken, so after a link it leaves the folder the link
      // led to, not the one holding the link.
      if (dirs.size() == 1) return hx::fail(forbidden(path));
      dirs.pop_back();
      continue;
    }
    const int dir = dirs.back().get();
    const bool last = names.empty();
    // The last name is not looked at, so a link there is acted on itself (remove, rename, a stat
    // without follow).
    if (last && !follow_last) return Place{reopen(dir), name};
    struct stat st {};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // A missing last name is not an error: the caller may be about to create it, or reports the
      // failure itself.
      if (errno == ENOENT && last) return Place{reopen(dir), name};
      if (errno == ENOENT && missing == Missing::assume) {
        ++assumed;
        continue;
      }
      if (errno == ENOENT && missing == Missing::make) {
        // EEXIST is tolerated in case the folder appeared since the look; the name is walked again
        // so it is checked for being a link or not a folder like any other.
        if (mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST) return hx::fail(os_error(path, errno));
        names.push_front(std::move(name));  // looked at again, now that it exists
        continue;
      }
      return hx::fail(os_error(path, errno));
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return hx::fail(os_error(path, ELOOP));
      std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
      const auto size = readlinkat(dir, name.c_str(), target.data(), target.size());
      if (size < 0) return hx::fail(os_error(path, errno));
      target.resize(static_cast<std::size_t>(size));
      if (target.starts_with('/')) {
        // An absolute target is followed only when it points back into the folder.
        auto inside = below(target, canonical_.string());
        if (!inside) inside = below(target, given);
        if (!inside) return hx::fail(forbidden(path));
        // An absolute target restarts from the root: "a/link/c" with link pointing at "{root}/x"
        // goes on as x, then c. A relative target resolves from the folder holding the link.
        dirs.resize(1);
        push_names(names, *inside, true);
      } else {
        push_names(names, target, true);
      }
      continue;
    }
    if (last) return Place{reopen(dir), name};
    // A name in the middle that is not a folder fails here with ENOTDIR.
    Fd next(openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // ELOOP: the name became a link after the look; never follow it unchecked.
      return hx::fail(errno == ELOOP ? forbidden(path) : os_error(path, errno));
    }
    dirs.push_back(std::move(next));
  }
  // The names ran out inside a folder (the root itself, or a path ending in ".."), so that folder
  // is the place and its name is "".
  return Place{reopen(dirs.back().get()), ""};
}

// The last link is followed by place; O_NOFOLLOW then refuses it with ELOOP if the name became a
// link since, which is reported as forbidden. Read and write give O_RDWR, write or append alone
// O_WRONLY, else O_RDONLY; created files get 0644 less the umask.
hx::Result<Fd> ScopedDir::open_file(const std::string& path, const OpenOptions& options) const {
  auto where = place(path, true);
  if (!where) return hx::fail(where.error());
  const bool writes = options.write || options.append;
  int flags = O_CLOEXEC | O_NOFOLLOW;
  flags |= options.read && writes ? O_RDWR : (writes ? O_WRONLY : O_RDONLY);
  if (options.append) flags |= O_APPEND;
  if (options.truncate) flags |= O_TRUNC;
  if (options.create || options.create_new) flags |= O_CREAT;
  if (options.create_new) flags |= O_EXCL;
  // The folder itself is opened as "." so the regular-file check refuses it with EISDIR.
  const char* name = where->name.empty() ? "." : where->name.c_str();
  // Regular files only, and never a wait: a FIFO in the folder would hold the thread.
  auto fd = open_regular_file(where->parent.get(), name, flags, 0644);
  if (!fd) return hx::fail(fd.error() == ELOOP ? forbidden(path) : os_error(path, fd.error()));
  return std::move(*fd);
}

hx::Result<std::string> ScopedDir::read_file(const std::string& path) const {
  // Default options open for reading only; the error values of read_page_file go through os_error,
  // so too large reads as "{path}: file too large (over 256 MiB)".
  auto fd = open_file(path, {});
  if (!fd) return hx::fail(fd.error());
  auto data = read_page_file(fd->get());
  if (!data) return hx::fail(os_error(path, data.error()));
  return std::move(*data);
}

hx::Result<void> ScopedDir::write_file(const std::string& path, std::string_view data, bool append,
                                       bool create, bool create_new) const {
  OpenOptions options;
  options.read = false;
  options.write = true;
  options.append = append;
  options.truncate = !append;
  options.create = create;
  options.create_new = create_new;
  // Truncated unless appending; with create false a missing file fails with ENOENT.
  auto fd = open_file(path, options);
  if (!fd) return hx::fail(fd.error());
  // write may take part of the data; the rest is written from where it stopped, and EINTR is
  // retried.
  while (!data.empty()) {
    const auto n = ::write(fd->get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return hx::fail(os_error(path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

hx::Result<bool> ScopedDir::exists(const std::string& path) const {
  auto where = place(path, true);
  // Any walk failure other than a refusal counts as absent, a permission error included; a link at
  // the end that leads nowhere also gives false.
  if (!where) {
    if (where.error().starts_with("forbidden path: ")) return hx::fail(where.error());
    return false;
  }
  if (where->name.empty()) return true;
  struct stat st {};
  return fstatat(where->parent.get(), where->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

hx::Result<FileInfo> ScopedDir::stat(const std::string& path, bool follow) const {
  auto where = place(path, follow);
  if (!where) return hx::fail(where.error());
  struct stat st {};
  // With follow false a link at the end is described itself; for the folder itself, AT_EMPTY_PATH
  // with the empty name describes the parent descriptor.
  const int flags = AT_SYMLINK_NOFOLLOW | (where->name.empty() ? AT_EMPTY_PATH : 0);
  if (fstatat(where->parent.get(), where->name.c_str(), &st, flags) != 0) {
    return hx::fail(os_error(path, errno));
  }
  return file_info(st);
}

hx::Result<ScopedDir::WatchTarget> ScopedDir::watch_target(const std::string& path) const {
  auto where = place(path, true);
  if (!where) return hx::fail(where.error());
  if (where->name.empty()) return WatchTarget{std::move(where->parent), ""};
  struct stat st {};
  if (fstatat(where->parent.get(), where->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return hx::fail(os_error(path, errno));
  }
  // Anything but a folder is watched through its parent and its name; a folder gets its own
  // descriptor and "".
  if (!S_ISDIR(st.st_mode)) return WatchTarget{std::move(where->parent), where->name};
  Fd folder(openat(where->parent.get(), where->name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return hx::fail(errno == ELOOP ? forbidden(path) : os_error(path, errno));
  return WatchTarget{std::move(folder), ""};
}

hx::Result<std::vector<DirEntry>> ScopedDir::read_dir(const std::string& path) const {
  auto where = place(path, true);
  if (!where) return hx::fail(where.error());
  const char* name = where->name.empty() ? "." : where->name.c_str();
  const int fd = openat(where->parent.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return hx::fail(errno == ELOOP ? forbidden(path) : os_error(path, errno));
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    close(fd);
    return hx::fail(os_error(path, errno));
  }
  std::vector<DirEntry> entries;
  while (const dirent* entry = readdir(listing)) {
    const std::string child = entry->d_name;
    if (child == "." || child == "..") continue;
    struct stat st {};
    DirEntry out{child, false, false, false};
    // An entry that vanished between the listing and the look is kept, with all three flags false.
    if (fstatat(dirfd(listing), child.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      out.is_directory = S_ISDIR(st.st_mode);
      out.is_file = S_ISREG(st.st_mode);
      out.is_symlink = S_ISLNK(st.st_mode);
    }
    entries.push_back(std::move(out));
  }
  closedir(listing);
  return entries;
}

hx::Result<void> ScopedDir::mkdir(const std::string& path, bool recursive) const {
  if (recursive) {
    // The whole path is judged before a folder is made, so a refusal leaves nothing behind.
    if (auto judged = walk(path, true, Missing::assume); !judged) return hx::fail(judged.error());
  }
  // Recursive makes each missing folder on the way and tolerates an existing last one; otherwise a
  // missing parent fails with ENOENT.
  auto where = walk(path, true, recursive ? Missing::make : Missing::fail);
  if (!where) return hx::fail(where.error());
  if (where->name.empty()) {
    if (recursive) return {};
    return hx::fail(os_error(path, EEXIST));
  }
  if (mkdirat(where->parent.get(), where->name.c_str(), 0755) != 0 && !(recursive && errno == EEXIST)) {
    return hx::fail(os_error(path, errno));
  }
  return {};
}

hx::Result<void> ScopedDir::remove(const std::string& path, bool recursive) const {
  // The last link is not followed, so a link is removed and never its target.
  auto where = place(path, false);
  if (!where) return hx::fail(where.error());
  // The folder itself stays: the scope admits what is in it.
  if (where->name.empty() || where->name == "..") return hx::fail(forbidden(path));
  if (recursive) return remove_tree(where->parent.get(), where->name, path);
  struct stat st {};
  if (fstatat(where->parent.get(), where->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return hx::fail(os_error(path, errno));
  }
  const int flags = S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0;
  if (unlinkat(where->parent.get(), where->name.c_str(), flags) != 0) return hx::fail(os_error(path, errno));
  return {};
}

hx::Result<void> ScopedDir::rename(const std::string& from, const std::string& to) const {
  // Neither end is followed, so a link is moved as a link; a failure is reported with `from`.
  auto source = place(from, false);
  if (!source) return hx::fail(source.error());
  auto target = place(to, false);
  if (!target) return hx::fail(target.error());
  if (source->name.empty() || source->name == "..") return hx::fail(forbidden(from));
  if (target->name.empty() || target->name == "..") return hx::fail(forbidden(to));
  if (renameat(source->parent.get(), source->name.c_str(), target->parent.get(), target->name.c_str()) != 0) {
    return hx::fail(os_error(from, errno));
  }
  return {};
}

hx::Result<void> ScopedDir::copy_file(const std::string& from, const std::string& to) const {
  // The whole content is held in memory, so the read limit applies; the target is created or
  // truncated, never appended to.
  auto data = read_file(from);
  if (!data) return hx::fail(data.error());
  return write_file(to, *data, false, true, false);
}

hx::Result<void> ScopedDir::truncate(const std::string& path, std::uint64_t length) const {
  OpenOptions options;
  options.read = false;
  options.write = true;
  // Neither create nor truncate is set, so a missing file fails; ftruncate cuts the file to
  // `length` or extends it with zero bytes.
  auto fd = open_file(path, options);
  if (!fd) return hx::fail(fd.error());
  if (::ftruncate(fd->get(), static_cast<off_t>(length)) != 0) return hx::fail(os_error(path, errno));
  return {};
}

}  // namespace hx::platform
