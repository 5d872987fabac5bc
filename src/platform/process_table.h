#pragma once
// The system's process table as /proc shows it: who is whose child, who is in which
// process group, and who has ended without being reaped yet.
#include <sys/types.h>

#include <optional>
#include <vector>

namespace hx::platform {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  bool ended = false;  // a zombie: ended, not reaped yet
};

// One process, or none when it is gone (or /proc cannot be read).
std::optional<ProcessEntry> read_process(pid_t pid);

// Every process (thread-group leaders only) at the moment of the call.
std::vector<ProcessEntry> list_processes();

// The processes of group `group` that still run, apart from `except`.
std::vector<pid_t> running_group_members(pid_t group, pid_t except);

}  // namespace hx::platform
