#pragma once
// A folder the app may work in and nothing outside it. Every path is walked component by
// component from a held descriptor of the folder (openat with O_NOFOLLOW), symbolic links
// are followed by hand and refused when they lead out, and ".." may not climb above the
// folder, so the check and the operation cannot race against a swapped link.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "platform/fd.h"
#include "platform/result.h"

namespace hx::platform {

struct FileInfo {
  bool is_file = false;
  bool is_directory = false;
  bool is_symlink = false;
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;
  std::int64_t atime_ms = 0;
  std::int64_t ctime_ms = 0;
  std::uint32_t mode = 0;
  bool readonly = false;
};

FileInfo file_info(const struct stat& st);

struct DirEntry {
  std::string name;
  bool is_directory = false;
  bool is_file = false;
  bool is_symlink = false;
};

struct OpenOptions {
  bool read = true;
  bool write = false;
  bool append = false;
  bool truncate = false;
  bool create = false;
  bool create_new = false;
};

class ScopedDir {
 public:
  // The folder, canonicalised; fails when it does not exist.
  static hx::Result<ScopedDir> open(const std::filesystem::path& root);

  const std::filesystem::path& root() const { return canonical_; }

  // Files are opened as open_regular_file opens them: regular files only, never a wait ("{path}:
  // not a regular file"). read_file, and so copy_file, holds at most PAGE_READ_LIMIT bytes
  // ("{path}: file too large (over 256 MiB)").
  hx::Result<Fd> open_file(const std::string& path, const OpenOptions& options) const;
  hx::Result<std::string> read_file(const std::string& path) const;
  hx::Result<void> write_file(const std::string& path, std::string_view data, bool append, bool create,
                              bool create_new) const;
  hx::Result<bool> exists(const std::string& path) const;
  hx::Result<FileInfo> stat(const std::string& path, bool follow) const;
  hx::Result<std::vector<DirEntry>> read_dir(const std::string& path) const;
  hx::Result<void> mkdir(const std::string& path, bool recursive) const;
  hx::Result<void> remove(const std::string& path, bool recursive) const;
  hx::Result<void> rename(const std::string& from, const std::string& to) const;
  hx::Result<void> copy_file(const std::string& from, const std::string& to) const;
  hx::Result<void> truncate(const std::string& path, std::uint64_t length) const;

  // What a watch on an existing path holds: the folder whose entries it reports and, when the
  // path names a file, that file's name in it ("" when the path is the folder itself).
  struct WatchTarget {
    Fd folder;
    std::string name;
  };
  hx::Result<WatchTarget> watch_target(const std::string& path) const;

  // Where a path leads: its parent folder (held) and its last name ("" for the folder
  // itself). Exposed for tests; "forbidden path: {path}" when it leaves the folder.
  struct Place {
    Fd parent;
    std::string name;
  };
  hx::Result<Place> place(const std::string& path, bool follow_last) const;

 private:
  // What a walk does with a missing folder on the way: fails, takes it as made (to judge a
  // path before making anything), or makes it.
  enum class Missing { fail, assume, make };
  hx::Result<Place> walk(const std::string& path, bool follow_last, Missing missing) const;

  ScopedDir(std::filesystem::path given, std::filesystem::path canonical, Fd fd);
  std::filesystem::path given_;
  std::filesystem::path canonical_;
  std::shared_ptr<Fd> fd_;
};

}  // namespace hx::platform
