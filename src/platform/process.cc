#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace hx::platform {
namespace {

// How often the fallback (no pidfd) paths look at a child that has not ended.
constexpr std::chrono::milliseconds kPollStep{10};
constexpr std::chrono::milliseconds kReaperFallbackPoll{250};

std::string errno_text(int err) { return std::system_category().message(err); }

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return fd >= 0 ? fd : -1;
#else
  (void)pid;
  return -1;
#endif
}

ExitStatus decode(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) {
    s.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    s.signal = WTERMSIG(raw);
  }
  return s;
}

// Our environment with the extra variables set on top, as "NAME=value" texts.
std::vector<std::string> merged_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    const auto eq = entry.find('=');
    const std::string name = entry.substr(0, eq);
    const bool replaced = std::any_of(extra.begin(), extra.end(),
                                      [&](const auto& kv) { return kv.first == name; });
    if (!replaced) out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : extra) out.push_back(name + "=" + value);
  return out;
}

// Reaps released children: one thread for the whole process, woken by an
// eventfd when a child is handed over and by the children's pidfds when they end.
class Reaper {
 public:
  static Reaper& instance() {
    // Never destroyed: the thread may still run while statics are torn down.
    static Reaper* reaper = new Reaper();
    return *reaper;
  }

  void adopt(pid_t pid, Fd pidfd) {
    {
      std::lock_guard lock(mu_);
      entries_.push_back({pid, std::move(pidfd)});
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
  }

 private:
  struct Entry {
    pid_t pid;
    Fd pidfd;
  };

  Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    std::thread([this] { run(); }).detach();
  }

  void run() {
    for (;;) {
      std::vector<pollfd> fds;
      bool fallback = false;
      {
        std::lock_guard lock(mu_);
        // Drop every child that has ended; the others stay for the next round.
        std::erase_if(entries_, [](const Entry& e) {
          int raw = 0;
          const pid_t r = ::waitpid(e.pid, &raw, WNOHANG);
          return r == e.pid || (r < 0 && errno == ECHILD);
        });
        fds.push_back({wake_.get(), POLLIN, 0});
        for (const auto& e : entries_) {
          if (e.pidfd.valid()) {
            fds.push_back({e.pidfd.get(), POLLIN, 0});
          } else {
            fallback = true;
          }
        }
      }
      const int timeout = fallback ? static_cast<int>(kReaperFallbackPoll.count()) : -1;
      ::poll(fds.data(), fds.size(), timeout);
      if (fds[0].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto n = ::read(wake_.get(), &count, sizeof count);
      }
    }
  }

  std::mutex mu_;
  std::vector<Entry> entries_;
  Fd wake_;
};

struct SpawnResources {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnResources() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnResources() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
  });
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<Child> Child::spawn(const SpawnOptions& options) {
  ignore_sigpipe();
  if (options.program.empty()) return fail(errno_text(ENOENT));

  SpawnResources res;
  Pipes ours;
  std::array<Fd, 3> theirs;
  const std::array<Stdio, 3> modes{options.stdin_mode, options.stdout_mode,
                                   options.stderr_mode};
  for (int fd = 0; fd < 3; ++fd) {
    switch (modes[fd]) {
      case Stdio::inherit:
        break;
      case Stdio::null:
        posix_spawn_file_actions_addopen(&res.actions, fd, "/dev/null",
                                         fd == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::pipe: {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return fail(errno_text(errno));
        // Standard input: the child reads p[0]; output streams: it writes p[1].
        Fd read_end(p[0]), write_end(p[1]);
        if (fd == 0) {
          theirs[fd] = std::move(read_end);
          ours.in = std::move(write_end);
        } else {
          theirs[fd] = std::move(write_end);
          (fd == 1 ? ours.out : ours.err) = std::move(read_end);
        }
        posix_spawn_file_actions_adddup2(&res.actions, theirs[fd].get(), fd);
        break;
      }
    }
  }
  if (options.cwd) {
    posix_spawn_file_actions_addchdir_np(&res.actions, options.cwd->c_str());
  }
  // Whatever fd some library opened without close-on-exec stays ours.
  posix_spawn_file_actions_addclosefrom_np(&res.actions, 3);

  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) {
    sigaddset(&defaults, sig);
  }
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  posix_spawnattr_setsigdefault(&res.attr, &defaults);
  posix_spawnattr_setsigmask(&res.attr, &empty_mask);
  posix_spawnattr_setpgroup(&res.attr, 0);
  posix_spawnattr_setflags(&res.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                          POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(options.program.c_str()));
  for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> env_texts;
  std::vector<char*> envp;
  char** env = environ;
  if (!options.env.empty()) {
    env_texts = merged_environment(options.env);
    for (auto& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = -1;
  const bool by_name = options.program.find('/') == std::string::npos;
  const int rc = by_name ? ::posix_spawnp(&pid, options.program.c_str(), &res.actions,
                                          &res.attr, argv.data(), env)
                         : ::posix_spawn(&pid, options.program.c_str(), &res.actions,
                                         &res.attr, argv.data(), env);
  if (rc != 0) return fail(errno_text(rc));
  return Child(pid, open_pidfd(pid), std::move(ours));
}

Child Child::adopt(pid_t pid) { return Child(pid, open_pidfd(pid), Pipes{}); }

Child::Child(pid_t pid, int pidfd, Pipes pipes)
    : pid_(pid), pidfd_(pidfd), pipes_(std::move(pipes)) {}

Child::Child(Child&& other) noexcept {
  std::lock_guard lock(other.mu_);
  pid_ = std::exchange(other.pid_, -1);
  pidfd_ = std::move(other.pidfd_);
  pipes_ = std::move(other.pipes_);
  status_ = std::exchange(other.status_, std::nullopt);
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    std::scoped_lock lock(mu_, other.mu_);
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    pipes_ = std::move(other.pipes_);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

Child::~Child() { release(); }

bool Child::valid() const {
  std::lock_guard lock(mu_);
  return pid_ > 0;
}

pid_t Child::pid() const {
  std::lock_guard lock(mu_);
  return pid_;
}

int Child::pidfd() const {
  std::lock_guard lock(mu_);
  return pidfd_.get();
}

Fd Child::take_stdin() {
  std::lock_guard lock(mu_);
  return std::move(pipes_.in);
}

Fd Child::take_stdout() {
  std::lock_guard lock(mu_);
  return std::move(pipes_.out);
}

Fd Child::take_stderr() {
  std::lock_guard lock(mu_);
  return std::move(pipes_.err);
}

Result<std::optional<ExitStatus>> Child::reap_locked(bool block) {
  if (status_) return status_;
  if (pid_ <= 0) return fail(errno_text(ECHILD));
  for (;;) {
    int raw = 0;
    const pid_t r = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
    if (r == pid_) {
      status_ = decode(raw);
      return status_;
    }
    if (r == 0) return std::optional<ExitStatus>{};
    if (errno != EINTR) return fail(errno_text(errno));
  }
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  std::lock_guard lock(mu_);
  return reap_locked(false);
}

Result<bool> Child::await_exit(std::optional<std::chrono::milliseconds> timeout) {
  pid_t pid;
  int pidfd;
  {
    std::lock_guard lock(mu_);
    if (status_) return true;
    if (pid_ <= 0) return fail(errno_text(ECHILD));
    pid = pid_;
    pidfd = pidfd_.get();
  }
  using clock = std::chrono::steady_clock;
  const auto deadline = timeout ? clock::now() + *timeout : clock::time_point::max();
  for (;;) {
    int wait_ms = -1;
    if (timeout) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
      wait_ms = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      const int r = ::poll(&p, 1, wait_ms);
      if (r > 0) return true;
      if (r == 0) return false;
      if (errno != EINTR) return fail(errno_text(errno));
      continue;
    }
    // No pidfd: look without reaping, so a signal to the group stays safe.
    siginfo_t info{};
    const int flags = WEXITED | WNOWAIT | (timeout ? WNOHANG : 0);
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, flags) == 0) {
      if (!timeout || info.si_pid == pid) return true;
      if (wait_ms == 0) return false;
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
          kPollStep, std::chrono::milliseconds(wait_ms)));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == ECHILD) {
      // Reaped meanwhile by another caller of this handle.
      std::lock_guard lock(mu_);
      if (status_) return true;
    }
    return fail(errno_text(errno));
  }
}

Result<ExitStatus> Child::wait() {
  auto ended = await_exit(std::nullopt);
  if (!ended) return fail(ended.error());
  std::lock_guard lock(mu_);
  auto r = reap_locked(true);
  if (!r) return fail(r.error());
  return **r;
}

Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds timeout) {
  auto ended = await_exit(timeout);
  if (!ended) return fail(ended.error());
  if (!*ended) return std::optional<ExitStatus>{};
  std::lock_guard lock(mu_);
  return reap_locked(true);
}

void Child::signal_group(int sig) {
  std::lock_guard lock(mu_);
  // Until it is reaped the child's pid (its group's id) cannot be reused.
  if (pid_ <= 0 || status_) return;
  ::killpg(pid_, sig);
}

Result<void> Child::terminate() {
  signal_group(SIGTERM);
  return {};
}

Result<void> Child::kill() {
  signal_group(SIGKILL);
  return {};
}

Result<ExitStatus> Child::stop(std::chrono::milliseconds grace) {
  Child* self = this;
  stop_all({self}, grace);
  std::lock_guard lock(mu_);
  if (status_) return *status_;
  return fail(errno_text(ECHILD));
}

void Child::release() {
  std::lock_guard lock(mu_);
  if (pid_ <= 0) return;
  pipes_ = Pipes{};
  if (!status_) {
    auto r = reap_locked(false);
    if (r && !*r) Reaper::instance().adopt(pid_, std::move(pidfd_));
  }
  pid_ = -1;
  pidfd_.reset();
  status_.reset();
}

void stop_all(const std::vector<Child*>& children, std::chrono::milliseconds grace) {
  std::vector<Child*> live;
  for (Child* c : children) {
    if (c && c->valid()) live.push_back(c);
  }
  for (Child* c : live) (void)c->terminate();
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (Child* c : live) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    (void)c->await_exit(std::max(left, std::chrono::milliseconds{0}));
  }
  // The leaders are not reaped yet, so their group ids are still theirs: this
  // also ends grandchildren that survived the SIGTERM.
  for (Child* c : live) (void)c->kill();
  for (Child* c : live) (void)c->wait();
}

}  // namespace hx::platform
