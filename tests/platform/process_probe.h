#pragma once
// Looking at processes from the outside in tests: through /proc, so a zombie
// (ended, not reaped) is told apart from a running process and from one that
// is gone; and a bounded wait for a condition.
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace hx::testing {

inline constexpr auto kProbeBound = std::chrono::seconds(10);

template <class Pred>
bool eventually(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + kProbeBound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

// Present in /proc at all (running or zombie).
inline bool process_exists(pid_t pid) {
  return std::ifstream("/proc/" + std::to_string(pid) + "/stat").good();
}

// The state letter of /proc/<pid>/stat ('R', 'S', 'Z', ...), '\0' when gone; a thread id
// works too ('S' while it is blocked in a wait).
inline char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return '\0';
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return '\0';
  return line[close + 2];
}

// Present and neither a zombie nor dead.
inline bool process_alive(pid_t pid) {
  const char state = process_state(pid);
  return state != '\0' && state != 'Z' && state != 'X';
}

}  // namespace hx::testing
