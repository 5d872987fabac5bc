#pragma once
// Writes and edits of one file run one after another: the lock is keyed by the resolved path
// and taken after the approval gate, so a pending approval never holds up other work.
#include <filesystem>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace hx::runner {

class FileLockTable;

// Held while the file is read and written; releasing it lets the next writer of that path go.
class FileLock {
 public:
  FileLock(FileLock&&) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

  struct Entry;

 private:
  friend class FileLockTable;
  FileLock(FileLockTable* table, std::shared_ptr<Entry> entry);
  FileLockTable* table_;
  std::shared_ptr<Entry> entry_;
};

// Completes once this caller holds the lock of `resolved`; waiters are served in order.
boost::asio::awaitable<FileLock> lock_file(const std::filesystem::path& resolved);

}  // namespace hx::runner
