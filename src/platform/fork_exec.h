#pragma once
// The steps of a child between fork and exec that our starts share. Only async-signal-safe
// calls and no allocation there: the fork copies one thread of a process whose other threads
// may hold any lock.
#include <signal.h>

namespace hx::platform {

// Blocks every signal on this thread for its lifetime, so that no handler of ours runs in a
// child forked meanwhile before the child has reset its signals.
class SignalsBlocked {
 public:
  SignalsBlocked();
  ~SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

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
