/*
 * Checks that a file is an executable for this machine, and runs a program to collect its output
 * under a deadline. The path check tests the file type and execute permission, then reads the ELF
 * header through an open descriptor. The probe reads the child's stdout pipe until end of file,
 * then waits for the exit, killing and reaping the child whenever time runs out.
 */
#include "platform/executable_check.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "platform/process.h"

namespace hx::platform {
namespace {

// Caps the probe output that is kept; reading goes on past it, so the child is not left blocked
// writing to a full pipe.
constexpr std::size_t kProbeOutputLimit = 64 * 1024;

#if defined(__x86_64__)
constexpr std::uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kMachine = EM_AARCH64;
#else
#error "no ELF machine for this architecture"
#endif

}  // namespace

Result<void> check_native_executable(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(fmt::format("{} is not a regular file", path.string()));
  }
  if (::access(path.c_str(), X_OK) != 0) return fail(fmt::format("{} is not executable", path.string()));
  // A failed open leaves the Fd invalid, which check_native_header reports as not a program for
  // this machine.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (auto native = check_native_header(fd); !native)
    return fail(fmt::format("{} is {}", path.string(), native.error()));
  return {};
}

Result<void> check_native_header(const Fd& file) {
  Elf64_Ehdr header{};
  // A short read counts as a mismatch: a file under 64 bytes fails just as a foreign one does.
  if (!file || ::pread(file.get(), &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_machine != kMachine) {
    return fail("not a program for this machine");
  }
  return {};
}

Result<std::string> run_probe(const std::filesystem::path& program, const std::vector<std::string>& args,
                              std::chrono::milliseconds timeout) {
  SpawnOptions options;
  options.program = program.string();
  options.args = args;
  options.stdout_mode = Stdio::pipe;
  auto child = Child::spawn(options);
  if (!child) return fail(fmt::format("could not start {}: {}", program.string(), child.error()));
  Fd out = child->take_stdout();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string output;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      (void)child->kill();
      (void)child->wait();
      return fail("did not answer in time");
    }
    pollfd p{out.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A poll timeout with no data loops back, so the deadline check above kills the child.
    if (ready <= 0) continue;
    char buffer[4096];
    const auto n = ::read(out.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero is end of file, after the child closed its output; a read error also ends the loop.
    if (n <= 0) break;
    if (output.size() < kProbeOutputLimit) output.append(buffer, static_cast<std::size_t>(n));
  }
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // At least one millisecond, so a deadline just reached still gives a child that is exiting a
  // brief wait.
  auto status = child->wait_for(std::max(left, std::chrono::milliseconds(1)));
  if (!status || !*status) {
    (void)child->kill();
    (void)child->wait();
    return fail("did not end in time");
  }
  if (!(*status)->success()) {
    return fail((*status)->code ? fmt::format("exited with status {}", *(*status)->code)
                                : fmt::format("ended by signal {}", (*status)->signal));
  }
  return output;
}

}  // namespace hx::platform
