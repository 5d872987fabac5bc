#pragma once
// A file held open between calls, as a page holds one by resource id: reads and writes at its
// own position, seeks, its facts and a new length. Each failure is the system's text. Not safe
// for two threads at once: its holder serialises the calls.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "platform/result.h"
#include "platform/scoped_dir.h"

namespace hx::platform {

// Where a seek's offset counts from.
enum class SeekFrom { start, current, end };

class OpenFile {
 public:
  explicit OpenFile(Fd fd) : fd_(std::move(fd)) {}

  // Up to `max_bytes` from the position, which moves past them; empty at the end of the file.
  Result<std::string> read(std::size_t max_bytes);
  // One write at the position (or at the end, for a file opened to append): the count written.
  Result<std::size_t> write(std::string_view bytes);
  // The new position.
  Result<std::int64_t> seek(std::int64_t offset, SeekFrom from);
  Result<FileInfo> stat() const;
  // Cuts or extends the file to `length` bytes; the position stays where it is.
  Result<void> truncate(std::uint64_t length);

 private:
  Fd fd_;
};

}  // namespace hx::platform
