#pragma once
// Whole-file reads and writes that touch regular files only. A FIFO, a device or a socket is
// refused before a byte moves (and, where the path already names one, before it is opened:
// opening some devices has effects), so a reader is never held by a pipe without a writer or
// fed by a device without end.
#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "platform/fd.h"
#include "platform/result.h"

namespace hx::platform {

// The error text for a path that names something other than a regular file.
inline constexpr std::string_view NOT_A_REGULAR_FILE = "not a regular file";
// No bound on a read beyond what memory holds.
inline constexpr std::size_t READ_UNBOUNDED = std::numeric_limits<std::size_t>::max() - 1;
// The most a file read whole for a page (an fs read, a dropped file) may hold: the whole of it
// is held in memory, and a sparse file's size costs no disk.
inline constexpr std::size_t PAGE_READ_LIMIT = std::size_t{256} << 20;

// Error values beside errno's, for what the system itself does not refuse.
inline constexpr int NOT_REGULAR = -1;  // a FIFO, a device, a socket
inline constexpr int TOO_LARGE = -2;    // more than PAGE_READ_LIMIT bytes
// The text of an error value: NOT_A_REGULAR_FILE, "file too large (over 256 MiB)", or the
// system's text of an errno value.
std::string error_text(int error);

// The file's whole content (a file that something outside the app named, such as a dropped
// file), read as read_page_file reads. Errors: "not a regular file" (FIFOs, devices, sockets,
// folders; judged on the opened file, so a swap after the check does not count), "file too
// large (over 256 MiB)", else the system's text.
Result<std::string> read_regular_file(const std::string& path);

// Opens `name` in the folder `folder` (AT_FDCWD: a path of its own) with `flags` when it is a
// regular file, and never waits: a name that already names something else is not opened at
// all (opening some devices has effects), the open does not block (a FIFO swapped in meanwhile
// answers at once), the opened file must be a regular file, and only then is the descriptor
// made blocking again (unless `flags` ask otherwise). A link at `name` is left to `flags`
// (O_NOFOLLOW); a file that O_CREAT makes gets `mode` less the umask. Errors: an errno value
// (a folder: EISDIR), or NOT_REGULAR.
expected<Fd, int> open_regular_file(int folder, const char* name, int flags, mode_t mode = 0666);

// The content of the regular file `fd`, opened and not yet read, when it holds at most
// PAGE_READ_LIMIT bytes. TOO_LARGE when its size says more, before a byte is read, and when the
// bytes read pass the limit all the same (it grew, or its size told less than it holds).
// Errors: TOO_LARGE, an errno value.
expected<std::string, int> read_page_file(int fd);

// Reads the file into `buffer` (grown as needed, reused between calls), stopping once more
// than `max_bytes` have been read; the count read, which exceeds `max_bytes` for a larger
// file. Links are followed. Errors: the system's text (a folder gives the system's "Is a
// directory"), or NOT_A_REGULAR_FILE.
Result<std::size_t> read_regular_file(const std::filesystem::path& path, std::string& buffer,
                                      std::size_t max_bytes);

// read_regular_file for the entry `name` of the open folder `folder` that its listing called a
// regular file: the open relies on that listing instead of asking again (the opened file is
// still checked), and the lookup starts at the folder.
Result<std::size_t> read_listed_regular_file(int folder, const char* name, std::string& buffer,
                                             std::size_t max_bytes);

// Creates the file (mode 0666 less the umask) or replaces its whole contents with `bytes`.
// Links are followed. An existing path that is not a regular file is refused untouched. The
// bytes go to a new file beside it that then replaces it (keeping its permissions), so a failed
// write leaves the old content whole and no partial new file; a file with several hard links,
// a dangling link, or a file in a folder that takes no new file is rewritten in place.
Result<void> write_regular_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace hx::platform
