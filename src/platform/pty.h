#pragma once
// Pseudo-terminals: a program started on the slave side of a new terminal of a given size,
// with the master side kept for reading its output, typing into it and resizing it.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "platform/fd.h"
#include "platform/process.h"
#include "platform/result.h"

namespace hx::platform {

struct PtySize {
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
};

// What to start on the terminal: a program without arguments, in `cwd` when given (else
// our own working folder), with our environment plus one variable set.
struct PtyCommand {
  std::filesystem::path program;
  std::optional<std::filesystem::path> cwd;
  std::pair<std::string, std::string> env_var;
};

// Blocking reads of the terminal's output from a duplicate of the master side.
class PtyReader {
 public:
  explicit PtyReader(Fd fd) : fd_(std::move(fd)) {}
  // Up to `size` bytes; 0 once the terminal's output has ended (the slave side closed),
  // or an error text. Works whether or not the shared master is in non-blocking mode.
  Result<std::size_t> read(char* buffer, std::size_t size);

 private:
  Fd fd_;
};

class Pty {
 public:
  // Opens a terminal of `size`, starts `command` as the leader of a new session with the
  // terminal as its controlling terminal, no descriptor of ours beyond its three standard
  // streams and the descriptor limit we started with, and releases the slave side. Fails with the
  // reason when the terminal cannot be made or the program cannot be started.
  static Result<Pty> spawn(const PtyCommand& command, PtySize size);

  Pty(Pty&&) noexcept = default;
  Pty& operator=(Pty&&) noexcept = default;
  // Closing the master side hangs the terminal up; the program is not killed here, and
  // a program still held by child() is reaped in the background once released.
  ~Pty() = default;

  pid_t pid() const { return child_.pid(); }
  // The program as a child handle (it leads its own session and process group).
  Child& child() { return child_; }
  // Hands the program's handle to a new owner; kill() then no longer reaches it.
  Child take_child() { return std::move(child_); }
  Result<void> resize(PtySize size);
  Result<PtyReader> clone_reader() const;
  // A duplicate of the master side for writing input (close-on-exec).
  Result<Fd> take_writer() const;
  // Ends the program's process group with SIGKILL; one that already ended is no error.
  Result<void> kill();

 private:
  Pty(Fd master, Child child) : master_(std::move(master)), child_(std::move(child)) {}
  Fd master_;
  Child child_;
};

// Writes every byte to a blocking or non-blocking descriptor, waiting for room as needed.
Result<void> write_all(int fd, const char* data, std::size_t size);

}  // namespace hx::platform
