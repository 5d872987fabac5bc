/*
 * Turns SIGTERM, SIGINT and SIGHUP into callback calls on a plain thread through a self-pipe, ties
 * the process to its parent's life, and re-execs it for a restart. The handler writes the signal
 * number as one byte; a detached watcher reads it and calls whatever callback is stored at that
 * moment. A mutex that watch_exit_signals also takes guards that callback.
 */
#include "platform/signals.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/descriptor_limit.h"

namespace hx::platform {
namespace {

// Read end for the watcher, write end for the handler; both stay -1 if pipe2 fails.
int g_signal_pipe[2] = {-1, -1};
std::mutex g_callback_mutex;
std::function<void(int)> g_callback;

extern "C" void forward_signal(int signo) {
  // Restored afterwards so the interrupted code never sees errno changed by the write.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  // Async-signal-safe: one byte into a non-blocking pipe; a full pipe drops a repeat.
  [[maybe_unused]] const auto n = ::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

void watch_loop() {
  for (;;) {
    unsigned char byte = 0;
    const auto n = ::read(g_signal_pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::function<void(int)> callback;
    {
      std::lock_guard lock(g_callback_mutex);
      // Copied out and called unlocked, so a callback may itself call watch_exit_signals without
      // deadlocking.
      callback = g_callback;
    }
    if (callback) callback(byte);
  }
}

}  // namespace

void watch_exit_signals(std::function<void(int)> on_signal) {
  {
    std::lock_guard lock(g_callback_mutex);
    g_callback = std::move(on_signal);
  }
  static std::once_flag installed;
  std::call_once(installed, [] {
    std::signal(SIGPIPE, SIG_IGN);
    // A failed pipe still marks the once flag, so later calls only store a callback that nothing
    // will run.
    if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
    ::fcntl(g_signal_pipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = forward_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signo, &action, nullptr);
    std::thread(watch_loop).detach();
  });
}

hx::Result<void> terminate_with_parent() {
  const pid_t parent = ::getppid();
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
    return hx::fail(std::string("prctl: ") + std::strerror(errno));
  }
  // The parent may have gone before the request took effect.
  if (::getppid() != parent) ::raise(SIGTERM);
  return {};
}

hx::Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return hx::fail("current executable: " + ec.message());
  return path;
}

hx::Result<void> relaunch(const std::filesystem::path& path, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The new image starts with the limit this one started with, and raises it itself.
  restore_descriptor_limit();
  ::execv(path.c_str(), args.data());
  // Saved before raise_descriptor_limit can overwrite errno.
  const int err = errno;
  (void)raise_descriptor_limit();
  return hx::fail(std::string("relaunch: ") + std::strerror(err));
}

}  // namespace hx::platform
