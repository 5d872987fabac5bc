#pragma once
// An open folder for walks over many files: entries are listed straight from the kernel with
// the type it reports (no query per entry), and children are opened and read relative to the
// held descriptor, so no full path is looked up again for each file.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/fd.h"
#include "platform/result.h"

namespace hx::platform {

enum class ListedKind : unsigned char { regular, folder, link, other, unknown };

struct ListedEntry {
  std::string_view name;  // NUL-terminated in place: name.data() may be passed as a C string
  ListedKind kind;        // links are not followed; `unknown` only when even a query failed
};

class FolderHandle {
 public:
  // The folder at `path`, following links.
  static Result<FolderHandle> open(const std::string& path);
  // The folder `name` listed in this one; a link is not followed.
  Result<FolderHandle> open_child(const char* name) const;

  // Calls `each` for every entry but "." and "..", in the order the file system lists them,
  // until it answers false; a handle is listed once (a second call goes on where the first
  // stopped). False when the listing failed part way (the entries met before
  // were delivered); true when it ended or `each` stopped it.
  bool list(const std::function<bool(const ListedEntry&)>& each) const;

  // Whether `name` here is a folder, following a link.
  bool is_folder(const char* name) const;

  // Reads the entry `name` that the listing called a regular file, as read_regular_file does:
  // into `buffer` (reused), at most one byte past `max_bytes`; the count read. Errors: the
  // system's text or NOT_A_REGULAR_FILE (the opened file is checked again).
  Result<std::size_t> read_file(const char* name, std::string& buffer, std::size_t max_bytes) const;

 private:
  explicit FolderHandle(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};

}  // namespace hx::platform
