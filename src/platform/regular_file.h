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

#include "platform/result.h"

namespace hx::platform {

// The error text for a path that names something other than a regular file.
inline constexpr std::string_view NOT_A_REGULAR_FILE = "not a regular file";
// No bound on a read beyond what memory holds.
inline constexpr std::size_t READ_UNBOUNDED = std::numeric_limits<std::size_t>::max() - 1;

// The file's whole content (a file that something outside the app named, such as a dropped
// file). Errors: "not a regular file" (FIFOs, devices, sockets, folders; judged on the opened
// file, so a swap after the check does not count), else the system's text.
Result<std::string> read_regular_file(const std::string& path);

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
