#pragma once
// Child processes on POSIX. Every child runs in a process group of its own so a
// stop reaches the grandchildren it started (unless it shares our terminal, see
// ProcessGroup); every fd of ours is closed in the child apart from the three
// standard streams; a child that is released instead of stopped is reaped by a
// background thread so it never lingers as a zombie.
//
// Process hygiene shared with the rest of the program:
// - we never call waitpid(-1) and never ignore SIGCHLD: each Child reaps only
//   its own pid;
// - SIGPIPE is ignored process-wide by ignore_sigpipe(), which the entry point
//   calls first thing and every spawn calls once as a backstop; children get
//   SIGPIPE back at its default and start with an empty signal mask;
// - children get back the descriptor limit we started with (see descriptor_limit.h).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fd.h"
#include "platform/result.h"

namespace hx::platform {

// How long a stop waits after SIGTERM before it sends SIGKILL to the group.
inline constexpr std::chrono::milliseconds kStopGrace{2000};

// Ignores SIGPIPE for the whole process (idempotent). Writes to a closed pipe
// or socket then fail with EPIPE instead of ending the program.
void ignore_sigpipe();

// Where one standard stream of the child goes.
enum class Stdio {
  null,     // /dev/null
  inherit,  // the same stream as ours
  pipe,     // a pipe; our end is handed out by Child::take_stdin/out/err
};

// Which process group the child runs in.
enum class ProcessGroup {
  // A new group led by the child: signals reach the grandchildren it starts.
  own,
  // Ours, for a child that shares our terminal and is only ever waited for: in a group
  // of its own it would be a background job of that terminal, stopped (SIGTTIN,
  // SIGTTOU) by its first read or terminal setting. Signals reach the child alone.
  ours,
};

struct SpawnOptions {
  // A path (anything holding a "/") is used as it is; a bare name is looked up
  // on our PATH.
  std::string program;
  // The arguments after the program name (argv[0] is the program text).
  std::vector<std::string> args;
  // Working folder of the child; ours when absent.
  std::optional<std::filesystem::path> cwd;
  Stdio stdin_mode = Stdio::null;
  Stdio stdout_mode = Stdio::null;
  Stdio stderr_mode = Stdio::null;
  // Variables set on top of our own environment (a name we have is replaced).
  std::vector<std::pair<std::string, std::string>> env;
  ProcessGroup group = ProcessGroup::own;
};

// How a child ended: an exit code, or the signal that ended it (no exit code).
struct ExitStatus {
  std::optional<int> code;
  int signal = 0;
  bool success() const { return code && *code == 0; }
};

namespace detail {
struct ChildState;
}

// An owning handle of one started child. Move-only. The methods are safe to call
// from several threads at once (one thread may block in wait() while another
// calls kill()), except moving, release() and destruction, which need the
// handle to themselves. A signal is never sent to a pid that has been reaped.
// Destroying a handle releases it (see release()).
class Child {
 public:
  // Starts a process; the error text is the system's text of the failure
  // (strerror), e.g. "No such file or directory" for a missing program.
  static Result<Child> spawn(const SpawnOptions& options);

  // Takes over a child we forked ourselves (e.g. on a pseudo-terminal), which
  // must lead its own process group. pidfd is opened here when available.
  static Child adopt(pid_t pid);

  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // False for an empty (moved-from or released) handle.
  bool valid() const;
  pid_t pid() const;
  // A pidfd that becomes readable when the child ends (for asynchronous
  // waiting), or -1 where the kernel has none. Owned by the handle.
  int pidfd() const;

  // Our ends of the pipes asked for with Stdio::pipe (invalid Fd otherwise or
  // when already taken). Close-on-exec.
  Fd take_stdin();
  Fd take_stdout();
  Fd take_stderr();

  // The status without waiting: none while it still runs. Reaps the child once
  // it has ended; later calls give the same status.
  Result<std::optional<ExitStatus>> try_wait();
  // Blocks until the child ends, then reaps it.
  Result<ExitStatus> wait();
  // Blocks up to `timeout`; none when it still runs then.
  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout);

  // SIGTERM / SIGKILL to the child's whole process group. No effect (and no
  // error) once the child has been reaped.
  Result<void> terminate();
  Result<void> kill();

  // SIGTERM to the group, up to `grace` for the child and the rest of its group
  // to end, SIGKILL to the group (which also ends grandchildren that outlived
  // it), then wait.
  Result<ExitStatus> stop(std::chrono::milliseconds grace = kStopGrace);

  // Gives up the handle without stopping the process: a background thread
  // reaps it when it ends. Pipe ends not taken are closed. The handle is empty
  // afterwards.
  void release();

  // From now on the background thread reaps the child as soon as it ends and
  // keeps the status here, so a child kept for a later stop never lingers as a
  // zombie. The handle answers as before; a later stop still reaches the
  // members of its group that outlived it.
  void reap_on_exit();

 private:
  friend void stop_all(const std::vector<Child*>&, std::chrono::milliseconds);
  explicit Child(std::shared_ptr<detail::ChildState> state);
  void signal_group(int sig);
  // Blocks until the child has ended without reaping it; false on timeout.
  Result<bool> await_exit(std::optional<std::chrono::milliseconds> timeout);
  // Whether members of its group other than the child itself still run.
  bool group_still_running() const;

  // Shared with the background reaper once it reaps on our behalf.
  std::shared_ptr<detail::ChildState> state_;
};

// Stops several children at once: SIGTERM to every group first, one shared
// grace for all of them (spent while a child or any other member of its group
// still runs, so a grandchild that cleans up on SIGTERM gets its time), SIGKILL
// to the groups of the survivors (and of every child, for their
// grandchildren), then waits for each. Null entries and empty
// handles are skipped. Errors are ignored: each child is handled regardless.
void stop_all(const std::vector<Child*>& children, std::chrono::milliseconds grace = kStopGrace);

// Hands every child this process has at the moment to the background reaper. A
// restart with execv keeps the children of the image it replaces, which nothing
// in the new image knows of; the entry point calls this first thing, before it
// starts any child of its own.
void reap_inherited_children();

}  // namespace hx::platform
