/*
 * Snapshots the process table from /proc: read_process parses one /proc/<pid>/stat into pid,
 * parent, group and a zombie flag, list_processes runs it over every numeric /proc entry, and
 * running_group_members filters that list to one group's live members apart from one pid. A
 * process that vanishes between listing and reading is simply left out.
 */
#include "platform/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace hx::platform {

std::optional<ProcessEntry> read_process(pid_t pid) {
  std::array<char, 64> path{};
  std::snprintf(path.data(), path.size(), "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path.data(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<char, 1024> text{};
  // One byte short of the buffer, so the zero after the data ends the text that sscanf reads
  // below.
  const ssize_t n = ::read(fd, text.data(), text.size() - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  // "pid (name) state ppid pgrp ...": the name may hold spaces and parentheses, so the
  // fields are read after the last ")".
  const std::string_view line(text.data(), static_cast<std::size_t>(n));
  const auto close = line.rfind(')');
  if (close == std::string_view::npos || close + 2 >= line.size()) return std::nullopt;
  ProcessEntry entry;
  entry.pid = pid;
  const char state = line[close + 2];
  entry.ended = state == 'Z' || state == 'X';
  int parent = 0, group = 0;
  if (std::sscanf(text.data() + close + 3, " %d %d", &parent, &group) != 2) return std::nullopt;
  entry.parent = parent;
  entry.group = group;
  return entry;
}

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> out;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    // Skips entries such as "self": strtol gives 0 for them, or leaves text after the digits.
    if (pid <= 0 || *end != '\0') continue;
    if (auto entry = read_process(static_cast<pid_t>(pid))) out.push_back(*entry);
  }
  ::closedir(dir);
  return out;
}

std::vector<pid_t> running_group_members(pid_t group, pid_t except) {
  std::vector<pid_t> out;
  for (const auto& e : list_processes()) {
    if (e.group == group && e.pid != except && !e.ended) out.push_back(e.pid);
  }
  return out;
}

}  // namespace hx::platform
