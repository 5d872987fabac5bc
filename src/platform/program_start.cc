#include "platform/program_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "platform/descriptor_limit.h"
#include "platform/fork_exec.h"

namespace hx::platform::detail {
namespace {

// Where a name is looked up when PATH is unset, as the C library does.
constexpr std::string_view kDefaultPath = "/bin:/usr/bin";

// The signals a program starts with at their default action even when we ignore them.
sigset_t signals_to_default() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&set, sig);
  return set;
}

// In the child: standard stream `fd` as `mode` asks; 0 or the errno.
int set_stream(int fd, Stdio mode, int pipe_end) noexcept {
  switch (mode) {
    case Stdio::inherit: return 0;
    case Stdio::null: {
      const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened < 0) return errno;
      if (opened == fd) return 0;
      const int err = ::dup2(opened, fd) < 0 ? errno : 0;
      ::close(opened);
      return err;
    }
    case Stdio::pipe:
      // Our pipe ends are close-on-exec; dup2 gives a copy without it.
      if (pipe_end == fd) return ::fcntl(fd, F_SETFD, 0) < 0 ? errno : 0;
      return ::dup2(pipe_end, fd) < 0 ? errno : 0;
  }
  return 0;
}

// In the child: execs each path in turn; returns only when none ran, with the errno that tells
// why, as execvp chooses it (a path that exists but may not be run wins over a missing one).
int exec_paths(const char* const* paths, std::size_t count, char* const* argv, char* const* envp) noexcept {
  int err = ENOENT;
  bool denied = false;
  for (std::size_t i = 0; i < count; ++i) {
    ::execve(paths[i], argv, envp);
    err = errno;
    switch (err) {
      case EACCES: denied = true; break;
      case ENOENT:
      case ESTALE:
      case ENOTDIR:
      case ENODEV:
      case ETIMEDOUT: break;
      default: return err;
    }
  }
  return denied ? EACCES : err;
}

// The child between its start and the exec; the errno of the step that failed goes up the report
// pipe (close-on-exec, so nothing arrives after a good exec).
[[noreturn]] void run_child(const ProgramStart& start, const char* const* paths, const sigset_t& to_default,
                            int report) noexcept {
  reset_child_signals(to_default);
  int err = 0;
  if (start.own_group && ::setpgid(0, 0) != 0) err = errno;
  for (std::size_t fd = 0; fd < 3 && err == 0; ++fd) {
    err = set_stream(static_cast<int>(fd), start.modes[fd], start.pipe_ends[fd]);
  }
  if (err == 0 && start.cwd != nullptr && ::chdir(start.cwd) != 0) err = errno;
  if (err == 0) {
    close_inherited_descriptors(report);
    // Last, once the descriptors above the program's limit are closed.
    restore_descriptor_limit();
    err = exec_paths(paths, start.paths.size(), start.argv, start.envp);
  }
  [[maybe_unused]] const auto sent = ::write(report, &err, sizeof err);
  ::_exit(127);
}

}  // namespace

std::vector<std::string> program_paths(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  if (program.size() > NAME_MAX) return {};
  const char* path = std::getenv("PATH");
  const std::string_view folders = path != nullptr ? std::string_view(path) : kDefaultPath;
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    const auto colon = folders.find(':', from);
    const auto folder = folders.substr(from, colon == std::string_view::npos ? colon : colon - from);
    out.push_back(folder.empty() ? program : std::string(folder) + "/" + program);
    if (colon == std::string_view::npos) break;
    from = colon + 1;
  }
  return out;
}

expected<pid_t, int> start_program(const ProgramStart& start) {
  // Only a name longer than any file name has no path to try.
  if (start.paths.empty()) return unexpected<int>(ENAMETOOLONG);
  std::vector<const char*> paths;
  paths.reserve(start.paths.size());
  for (const auto& p : start.paths) paths.push_back(p.c_str());
  const sigset_t to_default = signals_to_default();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return unexpected<int>(errno);
  const auto started = start_child([&] { run_child(start, paths.data(), to_default, report[1]); });
  // The child has exec'd or ended by now; the pipe tells which.
  ::close(report[1]);
  if (!started) {
    ::close(report[0]);
    return unexpected<int>(started.error());
  }
  const pid_t pid = *started;
  int child_err = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_err, sizeof child_err);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got != static_cast<ssize_t>(sizeof child_err)) return pid;
  // The child has called _exit: nobody else waits for it.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return unexpected<int>(child_err);
}

}  // namespace hx::platform::detail
