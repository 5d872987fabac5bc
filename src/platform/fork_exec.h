#pragma once
// How our starts make a child, and the steps between its start and its exec that they share.
// Only async-signal-safe calls and no allocation there: the child runs on our memory while our
// other threads may hold any lock.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "platform/result.h"

namespace hx::platform {

// Blocks every signal on this thread for its lifetime, so that no handler of ours runs in a
// child started meanwhile before the child has reset its signals.
class SignalsBlocked {
 public:
  SignalsBlocked();
  ~SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

// Starts a child with vfork and calls `run` in it. The child borrows our memory, this thread's
// stack and its errno until it execs or exits, and this thread waits until then: no copy of our
// page tables, which a fork makes while it holds our memory map against every other thread. So
// `run` must end in exec or _exit (nothing returns or throws out of it; _exit stands behind it
// all the same), may change nothing the caller reads afterwards, and every signal stays blocked
// meanwhile, since a handler of ours in the child would run on our stack. The child's pid, or
// the errno of the start when no child was made.
template <class Run>
expected<pid_t, int> start_child(const Run& run) noexcept {
  SignalsBlocked blocked;
  const pid_t pid = ::vfork();
  if (pid == 0) {
    run();
    ::_exit(127);
  }
  // Read only when no child ran: a child's calls leave their errno in this thread's.
  if (pid < 0) return unexpected<int>(errno);
  return pid;
}

// In the child: every signal with a handler of ours, and every one in `to_default`, back to its
// default action, then an empty signal mask.
void reset_child_signals(const sigset_t& to_default) noexcept;

// In the child: closes every descriptor from 3 up except `keep` (-1 for none), so the program
// holds none of our sockets or files, including those opened without close-on-exec.
void close_inherited_descriptors(int keep) noexcept;

// What close_inherited_descriptors does where the kernel lacks close_range: closes the
// descriptors from `first` up, except `keep`, that /proc/self/fd lists, without a loop over the
// whole descriptor limit. False when the list cannot be read.
bool close_listed_descriptors(int first, int keep) noexcept;

}  // namespace hx::platform
