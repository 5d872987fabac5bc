#pragma once
// How Child::spawn starts a program: a child made with vfork (start_child) sets up the program's
// streams, folder, process group, signals and descriptor limit, then execs it. Everything the
// child uses is prepared before the start, so the child does nothing that could allocate.
#include <sys/types.h>

#include <array>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"

namespace hx::platform::detail {

struct ProgramStart {
  // Tried in turn until one runs (see program_paths).
  std::vector<std::string> paths;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  // Per standard stream; `pipe_ends` holds the child's end of each Stdio::pipe stream.
  std::array<Stdio, 3> modes{Stdio::null, Stdio::null, Stdio::null};
  std::array<int, 3> pipe_ends{-1, -1, -1};
  // Our working folder when null.
  const char* cwd = nullptr;
  bool own_group = true;
};

// The paths an exec tries for `program`: itself when it holds a "/", else the name in each folder
// of our PATH in turn (an empty entry meaning the working folder), as execvp looks it up.
std::vector<std::string> program_paths(const std::string& program);

// Starts the program; its pid, or the errno of the step that failed (the child is reaped then).
expected<pid_t, int> start_program(const ProgramStart& start);

}  // namespace hx::platform::detail
