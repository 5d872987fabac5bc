#pragma once
// Figures of the test process itself, from /proc/self/status.
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace hx::runner::test {

// The number after "{key}:" ("VmRSS", "VmHWM" in KiB, "Threads"), or -1 when there is none.
inline long own_status(std::string_view key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
      return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

}  // namespace hx::runner::test
