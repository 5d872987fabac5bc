/*
 * Serialises work on each resolved path. lock_file joins or creates the table entry for that path,
 * awaits the entry's async mutex and returns a FileLock. The FileLock's destructor unlocks the
 * mutex and leaves the entry, which is erased once no holder or waiter still counts it. The table
 * therefore keeps entries only for paths in use.
 */
#include "runner/file_locks.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include "runner/async_mutex.h"

namespace hx::runner {

struct FileLock::Entry {
  std::string key;
  AsyncMutex mutex;
  std::size_t users = 0;  // holders and waiters; the entry goes away at zero
};

class FileLockTable {
 public:
  std::shared_ptr<FileLock::Entry> join(const std::string& key) {
    std::lock_guard guard(m_);
    auto& slot = entries_[key];
    if (!slot) {
      slot = std::make_shared<FileLock::Entry>();
      slot->key = key;
    }
    // The count is raised before the caller awaits the mutex, so a waiter keeps the entry in the
    // table while the holder leaves.
    ++slot->users;
    return slot;
  }

  void leave(const std::shared_ptr<FileLock::Entry>& entry) {
    // The mutex is unlocked before the count drops, and the next waiter still holds the same entry
    // through its shared_ptr.
    entry->mutex.unlock();
    std::lock_guard guard(m_);
    if (--entry->users == 0) entries_.erase(entry->key);
  }

  FileLock make(std::shared_ptr<FileLock::Entry> entry) { return FileLock(this, std::move(entry)); }

 private:
  std::mutex m_;
  std::unordered_map<std::string, std::shared_ptr<FileLock::Entry>> entries_;
};

namespace {
FileLockTable& table() {
  static auto* t = new FileLockTable();  // lives as long as any task may write
  return *t;
}
}  // namespace

FileLock::FileLock(FileLockTable* table, std::shared_ptr<Entry> entry)
    : table_(table), entry_(std::move(entry)) {}

// The moved-from lock keeps no entry, so its destructor does nothing and the path is unlocked only
// once.
FileLock::FileLock(FileLock&& other) noexcept : table_(other.table_), entry_(std::move(other.entry_)) {}

FileLock::~FileLock() {
  if (entry_) table_->leave(entry_);
}

boost::asio::awaitable<FileLock> lock_file(const std::filesystem::path& resolved) {
  auto entry = table().join(resolved.native());
  co_await entry->mutex.lock();
  co_return table().make(std::move(entry));
}

}  // namespace hx::runner
