#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/process_table.h"
#include "platform/program_start.h"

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
std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    const auto eq = entry.find('=');
    const std::string name = entry.substr(0, eq);
    const bool replaced =
        std::any_of(extra.begin(), extra.end(), [&](const auto& kv) { return kv.first == name; });
    if (!replaced) out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : extra) out.push_back(name + "=" + value);
  return out;
}

}  // namespace

namespace detail {

// One handle's child; the background reaper holds it too once it reaps on the handle's
// behalf (or once the handle is released).
struct ChildState {
  std::mutex mu;
  pid_t pid = -1;
  Fd pidfd;
  Fd in, out, err;  // our pipe ends until taken
  bool own_group = true;
  // Set by reap_on_exit: the members of the group that still run when the leader is
  // reaped are kept (as pidfds) so a later stop can still reach the group.
  bool keep_group = false;
  std::vector<std::pair<pid_t, Fd>> remnants;
  std::optional<ExitStatus> status;  // set once reaped
};

}  // namespace detail

namespace {

using detail::ChildState;

bool pidfd_ended(const Fd& pidfd) {
  pollfd p{pidfd.get(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// Called with the leader ended but not reaped, so its id still names its group and no
// other: the members found now are truly its own.
void keep_remnants(ChildState& s) {
  s.remnants.clear();
  for (pid_t member : running_group_members(s.pid, s.pid)) {
    Fd fd(open_pidfd(member));
    if (!fd.valid()) continue;
    // The pid may have been reused between the scan and the open.
    const auto entry = read_process(member);
    if (entry && entry->group == s.pid && !entry->ended) s.remnants.emplace_back(member, std::move(fd));
  }
}

// For a leader reaped as it ended: while a member kept then still runs in the group, the
// group's id is still that group's and a signal to it reaches no stranger.
bool remnant_in_group(const ChildState& s) {
  return std::any_of(s.remnants.begin(), s.remnants.end(), [&](const auto& r) {
    if (pidfd_ended(r.second)) return false;
    const auto entry = read_process(r.first);
    return entry && entry->group == s.pid && !entry->ended;
  });
}

// Reaps the child if it has ended (waits for that with `block`); keeps the status.
Result<std::optional<ExitStatus>> reap_locked(ChildState& s, bool block) {
  if (s.status) return s.status;
  if (s.pid <= 0) return fail(errno_text(ECHILD));
  if (s.keep_group && s.own_group) {
    siginfo_t info{};
    const int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
    int r;
    do {
      r = ::waitid(P_PID, static_cast<id_t>(s.pid), &info, flags);
    } while (r < 0 && errno == EINTR);
    if (r == 0 && info.si_pid != s.pid) return std::optional<ExitStatus>{};
    if (r == 0) keep_remnants(s);
  }
  for (;;) {
    int raw = 0;
    const pid_t r = ::waitpid(s.pid, &raw, block ? 0 : WNOHANG);
    if (r == s.pid) {
      s.status = decode(raw);
      return s.status;
    }
    if (r == 0) return std::optional<ExitStatus>{};
    if (errno != EINTR) return fail(errno_text(errno));
  }
}

// Reaps children in the background: one thread for the whole process, woken by an
// eventfd when a child is handed over and by the children's pidfds when they end. A
// released child is dropped once reaped; a handle's child keeps its status in the state
// the handle shares.
class Reaper {
 public:
  static Reaper& instance() {
    // Never destroyed: the thread may still run while statics are torn down.
    static Reaper* reaper = new Reaper();
    return *reaper;
  }

  void adopt(std::shared_ptr<ChildState> state) {
    {
      std::lock_guard lock(mu_);
      entries_.push_back(std::move(state));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
  }

 private:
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
        std::erase_if(entries_, [](const std::shared_ptr<ChildState>& e) {
          std::lock_guard child_lock(e->mu);
          auto r = reap_locked(*e, false);
          return !r || r->has_value();
        });
        fds.push_back({wake_.get(), POLLIN, 0});
        // The entries, and so their pidfds, live until this thread drops them.
        for (const auto& e : entries_) {
          if (e->pidfd.valid()) {
            fds.push_back({e->pidfd.get(), POLLIN, 0});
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
  std::vector<std::shared_ptr<ChildState>> entries_;
  Fd wake_;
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

Result<Child> Child::spawn(const SpawnOptions& options) {
  ignore_sigpipe();
  if (options.program.empty()) return fail(errno_text(ENOENT));

  detail::ProgramStart start;
  auto state = std::make_shared<ChildState>();
  state->own_group = options.group == ProcessGroup::own;
  start.own_group = state->own_group;
  std::array<Fd, 3> theirs;
  start.modes = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  for (std::size_t fd = 0; fd < 3; ++fd) {
    if (start.modes[fd] != Stdio::pipe) continue;
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return fail(errno_text(errno));
    // Standard input: the child reads p[0]; output streams: it writes p[1].
    Fd read_end(p[0]), write_end(p[1]);
    if (fd == 0) {
      theirs[fd] = std::move(read_end);
      state->in = std::move(write_end);
    } else {
      theirs[fd] = std::move(write_end);
      (fd == 1 ? state->out : state->err) = std::move(read_end);
    }
    start.pipe_ends[fd] = theirs[fd].get();
  }
  const std::string cwd = options.cwd ? options.cwd->string() : std::string();
  if (options.cwd) start.cwd = cwd.c_str();

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(options.program.c_str()));
  for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  start.argv = argv.data();

  std::vector<std::string> env_texts;
  std::vector<char*> envp;
  start.envp = environ;
  if (!options.env.empty()) {
    env_texts = merged_environment(options.env);
    for (auto& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);
    start.envp = envp.data();
  }

  start.paths = detail::program_paths(options.program);
  const auto pid = detail::start_program(start);
  if (!pid) return fail(errno_text(pid.error()));
  state->pid = *pid;
  state->pidfd.reset(open_pidfd(*pid));
  return Child(std::move(state));
}

Child Child::adopt(pid_t pid) {
  auto state = std::make_shared<ChildState>();
  state->pid = pid;
  state->pidfd.reset(open_pidfd(pid));
  return Child(std::move(state));
}

Child::Child(std::shared_ptr<detail::ChildState> state) : state_(std::move(state)) {}

Child::Child(Child&& other) noexcept : state_(std::move(other.state_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

Child::~Child() { release(); }

bool Child::valid() const { return state_ != nullptr; }

pid_t Child::pid() const {
  if (!state_) return -1;
  std::lock_guard lock(state_->mu);
  return state_->pid;
}

int Child::pidfd() const {
  if (!state_) return -1;
  std::lock_guard lock(state_->mu);
  return state_->pidfd.get();
}

Fd Child::take_stdin() {
  if (!state_) return Fd();
  std::lock_guard lock(state_->mu);
  return std::move(state_->in);
}

Fd Child::take_stdout() {
  if (!state_) return Fd();
  std::lock_guard lock(state_->mu);
  return std::move(state_->out);
}

Fd Child::take_stderr() {
  if (!state_) return Fd();
  std::lock_guard lock(state_->mu);
  return std::move(state_->err);
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (!state_) return fail(errno_text(ECHILD));
  std::lock_guard lock(state_->mu);
  return reap_locked(*state_, false);
}

Result<bool> Child::await_exit(std::optional<std::chrono::milliseconds> timeout) {
  if (!state_) return fail(errno_text(ECHILD));
  pid_t pid;
  int pidfd;
  {
    std::lock_guard lock(state_->mu);
    if (state_->status) return true;
    pid = state_->pid;
    pidfd = state_->pidfd.get();
  }
  using clock = std::chrono::steady_clock;
  const auto deadline = timeout ? clock::now() + *timeout : clock::time_point::max();
  for (;;) {
    int wait_ms = -1;
    if (timeout) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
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
      std::this_thread::sleep_for(
          std::min<std::chrono::milliseconds>(kPollStep, std::chrono::milliseconds(wait_ms)));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == ECHILD) {
      // Reaped meanwhile by another caller of this handle or by the reaper.
      std::lock_guard lock(state_->mu);
      if (state_->status) return true;
    }
    return fail(errno_text(errno));
  }
}

Result<ExitStatus> Child::wait() {
  auto ended = await_exit(std::nullopt);
  if (!ended) return fail(ended.error());
  std::lock_guard lock(state_->mu);
  auto r = reap_locked(*state_, true);
  if (!r) return fail(r.error());
  return **r;
}

Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds timeout) {
  auto ended = await_exit(timeout);
  if (!ended) return fail(ended.error());
  if (!*ended) return std::optional<ExitStatus>{};
  std::lock_guard lock(state_->mu);
  return reap_locked(*state_, true);
}

void Child::signal_group(int sig) {
  if (!state_) return;
  ChildState& s = *state_;
  std::lock_guard lock(s.mu);
  if (s.pid <= 0) return;
  if (!s.status) {
    // Until it is reaped the child's pid (its group's id) cannot be reused.
    if (s.own_group) {
      ::killpg(s.pid, sig);
    } else {
      ::kill(s.pid, sig);
    }
    return;
  }
  if (remnant_in_group(s)) ::killpg(s.pid, sig);
}

bool Child::group_still_running() const {
  if (!state_) return false;
  pid_t group;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->own_group || state_->pid <= 0) return false;
    if (state_->status) return remnant_in_group(*state_);
    group = state_->pid;
  }
  return !running_group_members(group, group).empty();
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
  if (!state_) return fail(errno_text(ECHILD));
  Child* self = this;
  stop_all({self}, grace);
  std::lock_guard lock(state_->mu);
  if (state_->status) return *state_->status;
  return fail(errno_text(ECHILD));
}

void Child::release() {
  if (!state_) return;
  auto state = std::move(state_);
  std::lock_guard lock(state->mu);
  state->in.reset();
  state->out.reset();
  state->err.reset();
  // Nobody will stop its group any more.
  const bool handed_over = state->keep_group;
  state->keep_group = false;
  state->remnants.clear();
  if (handed_over || state->status) return;
  auto r = reap_locked(*state, false);
  if (r && !*r) Reaper::instance().adopt(std::move(state));
}

void Child::reap_on_exit() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mu);
    if (state_->keep_group || state_->status || state_->pid <= 0) return;
    state_->keep_group = true;
  }
  Reaper::instance().adopt(state_);
}

void stop_all(const std::vector<Child*>& children, std::chrono::milliseconds grace) {
  std::vector<Child*> live;
  for (Child* c : children) {
    if (c && c->valid()) live.push_back(c);
  }
  for (Child* c : live) (void)c->terminate();
  const auto deadline = std::chrono::steady_clock::now() + grace;
  const auto left = [&] {
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                    std::chrono::milliseconds{0});
  };
  for (Child* c : live) (void)c->await_exit(left());
  // A group outlives its leader while a grandchild still cleans up: the same grace
  // covers it. Only /proc tells, so it is looked at in steps.
  for (Child* c : live) {
    while (left().count() > 0 && c->group_still_running()) {
      std::this_thread::sleep_for(std::min(kPollStep, left()));
    }
  }
  // Leaders are reaped here only after this (or, with reap_on_exit, by the reaper,
  // which kept what it left of the group), so each group id is still theirs: this
  // also ends grandchildren that survived the SIGTERM.
  for (Child* c : live) (void)c->kill();
  for (Child* c : live) (void)c->wait();
}

void reap_inherited_children() {
  const pid_t self = ::getpid();
  for (const auto& entry : list_processes()) {
    if (entry.parent != self) continue;
    auto state = std::make_shared<ChildState>();
    state->pid = entry.pid;
    state->pidfd.reset(open_pidfd(entry.pid));
    state->own_group = false;
    Reaper::instance().adopt(std::move(state));
  }
}

}  // namespace hx::platform
