#include "platform/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/descriptor_limit.h"
#include "platform/fork_exec.h"

extern char** environ;

namespace hx::platform {

namespace {

std::string errno_text(const char* what, int err) { return fmt::format("{}: {}", what, std::strerror(err)); }

// Waits until `fd` is ready for `events`; EINTR is retried.
bool wait_ready(int fd, short events) {
  pollfd p{fd, events, 0};
  while (true) {
    const int n = ::poll(&p, 1, -1);
    if (n >= 0) return true;
    if (errno != EINTR) return false;
  }
}

winsize to_winsize(PtySize size) {
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  return ws;
}

// Our environment with one variable set or replaced, built before the start so the child does
// nothing that could allocate.
std::vector<std::string> environment_with(const std::pair<std::string, std::string>& var) {
  std::vector<std::string> out;
  const std::string prefix = var.first + "=";
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with(prefix)) continue;
    out.emplace_back(*e);
  }
  if (!var.first.empty()) out.push_back(prefix + var.second);
  return out;
}

// In the child between its start and the exec: only async-signal-safe calls. On failure the
// errno goes up the report pipe so the parent can tell why the start failed.
[[noreturn]] void child_exec(int slave, int report, const char* program, const char* cwd,
                             char* const* envp) noexcept {
  // Dispositions set to "ignore" survive exec; the shell expects defaults.
  sigset_t to_default;
  sigemptyset(&to_default);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU}) {
    sigaddset(&to_default, sig);
  }
  reset_child_signals(to_default);
  int err = 0;
  if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) < 0 || dup2(slave, 0) < 0 || dup2(slave, 1) < 0 ||
      dup2(slave, 2) < 0) {
    err = errno;
  } else if (cwd != nullptr && chdir(cwd) < 0) {
    err = errno;
  } else {
    if (slave > 2) close(slave);
    close_inherited_descriptors(report);
    // Last, once the descriptors above the program's limit are closed.
    restore_descriptor_limit();
    char* const argv[] = {const_cast<char*>(program), nullptr};
    execve(program, argv, envp);
    err = errno;
  }
  // The report pipe is close-on-exec, so the parent reads nothing after a good exec.
  ssize_t ignored = write(report, &err, sizeof err);
  (void)ignored;
  _exit(127);
}

}  // namespace

Result<void> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(fd, POLLOUT)) return fail(errno_text("poll", errno));
      continue;
    }
    return fail(errno_text("write", errno));
  }
  return {};
}

Result<std::size_t> PtyReader::read(char* buffer, std::size_t size) {
  while (true) {
    const ssize_t n = ::read(fd_.get(), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_ready(fd_.get(), POLLIN)) return fail(errno_text("poll", errno));
      continue;
    }
    // Linux reports the end of a terminal whose slave side closed as EIO.
    if (errno == EIO) return std::size_t{0};
    return fail(errno_text("read", errno));
  }
}

Result<Pty> Pty::spawn(const PtyCommand& command, PtySize size) {
  Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.valid()) return fail(errno_text("posix_openpt", errno));
  if (::grantpt(master.get()) != 0) return fail(errno_text("grantpt", errno));
  if (::unlockpt(master.get()) != 0) return fail(errno_text("unlockpt", errno));
  char name[128];
  if (const int rc = ::ptsname_r(master.get(), name, sizeof name); rc != 0) {
    return fail(errno_text("ptsname", rc));
  }
  Fd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave.valid()) return fail(errno_text("open terminal", errno));
  winsize ws = to_winsize(size);
  if (::ioctl(slave.get(), TIOCSWINSZ, &ws) != 0) return fail(errno_text("resize", errno));

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(errno_text("pipe", errno));
  Fd report_read(report[0]);
  Fd report_write(report[1]);

  const std::string program = command.program.string();
  const std::string cwd = command.cwd ? command.cwd->string() : std::string();
  std::vector<std::string> env = environment_with(command.env_var);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const char* child_cwd = command.cwd ? cwd.c_str() : nullptr;
  const auto started = start_child(
      [&] { child_exec(slave.get(), report_write.get(), program.c_str(), child_cwd, envp.data()); });
  if (!started) return fail(errno_text("vfork", started.error()));
  const pid_t pid = *started;
  report_write = Fd();
  slave = Fd();
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(report_read.get(), &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  // Nobody else waits for this pid, so the handle owns its reaping from here on.
  Child child = Child::adopt(pid);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    (void)child.wait();  // The child has already called _exit.
    return fail(fmt::format("could not start {}: {}", program, std::strerror(child_errno)));
  }
  return Pty(std::move(master), std::move(child));
}

Result<void> Pty::resize(PtySize size) {
  winsize ws = to_winsize(size);
  if (::ioctl(master_.get(), TIOCSWINSZ, &ws) != 0) return fail(errno_text("resize", errno));
  return {};
}

Result<PtyReader> Pty::clone_reader() const {
  const int fd = ::fcntl(master_.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail(errno_text("clone reader", errno));
  return PtyReader(Fd(fd));
}

Result<Fd> Pty::take_writer() const {
  const int fd = ::fcntl(master_.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail(errno_text("take writer", errno));
  return Fd(fd);
}

Result<void> Pty::kill() { return child_.kill(); }

}  // namespace hx::platform
