#include "platform/fork_exec.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstddef>

namespace hx::platform {
namespace {

// The descriptor a /proc/self/fd entry names, or -1 for "." and "..".
int entry_descriptor(const char* name) noexcept {
  if (*name == '\0') return -1;
  long fd = 0;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') return -1;
    fd = fd * 10 + (*name - '0');
    if (fd > INT_MAX) return -1;
  }
  return static_cast<int>(fd);
}

}  // namespace

SignalsBlocked::SignalsBlocked() {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &saved_);
}

SignalsBlocked::~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

void reset_child_signals(const sigset_t& to_default) noexcept {
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction now {};
    // The C library refuses the signals it keeps for itself, and SIGKILL and SIGSTOP have none.
    if (::sigaction(sig, nullptr, &now) != 0) continue;
    const bool plain = (now.sa_flags & SA_SIGINFO) == 0;
    if (plain && now.sa_handler == SIG_DFL) continue;
    // An ignored signal stays ignored in the program unless it is to start at its default.
    if (plain && now.sa_handler == SIG_IGN && sigismember(&to_default, sig) != 1) continue;
    struct sigaction fresh {};
    fresh.sa_handler = SIG_DFL;
    sigemptyset(&fresh.sa_mask);
    ::sigaction(sig, &fresh, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void close_inherited_descriptors(int keep) noexcept {
  if (keep < 3) keep = -1;
  bool ranged;
  if (keep < 0) {
    ranged = ::close_range(3, ~0U, 0) == 0;
  } else {
    const auto kept = static_cast<unsigned>(keep);
    ranged = (kept == 3 || ::close_range(3, kept - 1, 0) == 0) && ::close_range(kept + 1, ~0U, 0) == 0;
  }
  if (ranged || close_listed_descriptors(3, keep)) return;
  // Without close_range and /proc: one by one up to the soft limit, however high (getrlimit is a
  // bare system call, like close).
  rlimit limit{};
  const rlim_t end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  for (rlim_t fd = 3; fd < end && fd <= INT_MAX; ++fd) {
    if (static_cast<int>(fd) != keep) ::close(static_cast<int>(fd));
  }
}

bool close_listed_descriptors(int first, int keep) noexcept {
  const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  // A buffer on the stack: readdir would allocate. Entries already read stay valid as we close,
  // since the listing goes by descriptor number.
  alignas(struct dirent64) char buffer[4096];
  bool read_all = true;
  for (;;) {
    const ssize_t got = ::getdents64(dir, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      read_all = false;
      break;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      const int fd = entry_descriptor(entry->d_name);
      if (fd >= first && fd != keep && fd != dir) ::close(fd);
    }
  }
  ::close(dir);
  return read_all;
}

}  // namespace hx::platform
