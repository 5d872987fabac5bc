#pragma once
// A FIFO that no one else opens, for calls that must answer without waiting on it. A call that
// does wait is not left to hang the test: after a bounded wait the test fails and the FIFO is
// opened from this side too (a writer, closed at once, and a reader, kept until the call is
// over) until the call lets go.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <vector>

namespace hx::test {

class WriterlessFifo {
 public:
  explicit WriterlessFifo(std::filesystem::path path) : path_(std::move(path)) {
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0) << path_;
  }
  const std::filesystem::path& path() const { return path_; }

  // The answer of a call started on another thread, which must come while no one else has
  // the FIFO open.
  template <class T>
  T answer(std::future<T>& pending) const {
    if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "a call waited for the other end of " << path_;
      std::vector<int> readers;
      while (pending.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        readers.push_back(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
      }
      for (const int reader : readers) {
        if (reader >= 0) ::close(reader);
      }
    }
    return pending.get();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace hx::test
