/*
 * Runs the proxy in a child process of this same executable, so that the child's /proc figures
 * cover the proxy alone. start_host spawns /proc/self/exe with kHostArgument and reads one "{port}
 * {secret}" line from the child's stdout. On the child side, host_proxy prints that line once the
 * proxy has started, then blocks on stdin. Closing the stdin pipe in end_host is what lets the
 * child return. status_kib and reset_peak read and write the child's /proc files while it runs.
 */
#include "auth_proxy/proxy_host.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "auth_proxy/auth_proxy.h"
#include "platform/freed_memory.h"

namespace hx::auth_proxy::bench {

int host_proxy(const std::string& origin) {
  // As the app's start does before it starts its proxy.
  if (auto mapped = platform::map_large_allocations(); !mapped) {
    std::fprintf(stderr, "%s\n", mapped.error().c_str());
  }
  auto proxy = start_proxy(ProxySettings{origin});
  if (!proxy) {
    std::fprintf(stderr, "proxy did not start: %s\n", proxy.error().c_str());
    return 1;
  }
  // stdout is a pipe here, so it is buffered. Without the flush, the parent would block waiting
  // for this line.
  std::printf("%u %s\n", static_cast<unsigned>((*proxy)->port()), (*proxy)->secret().c_str());
  std::fflush(stdout);
  char c = 0;
  // Returns on end of file (0) or error (-1). Until then this thread only blocks while the proxy
  // serves.
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  return 0;
}

std::optional<Host> start_host(const std::string& origin) {
  platform::SpawnOptions options;
  options.program = std::filesystem::read_symlink("/proc/self/exe").string();
  options.args = {kHostArgument, origin};
  options.stdin_mode = platform::Stdio::pipe;
  options.stdout_mode = platform::Stdio::pipe;
  options.stderr_mode = platform::Stdio::inherit;
  auto child = platform::Child::spawn(options);
  if (!child) {
    std::fprintf(stderr, "proxy host did not start: %s\n", child.error().c_str());
    return std::nullopt;
  }
  Host host;
  host.child = std::move(*child);
  host.input = host.child.take_stdin();
  const platform::Fd output = host.child.take_stdout();
  std::string line;
  char c = 0;
  while (::read(output.get(), &c, 1) == 1 && c != '\n') line += c;
  std::istringstream words(line);
  unsigned port = 0;
  // Rejects 0 and values above 65535 before narrowing to uint16_t; for example, "70000 abc" fails
  // here.
  if (!(words >> port >> host.secret) || port == 0 || port > 0xFFFF) {
    std::fprintf(stderr, "proxy host gave no endpoint: \"%s\"\n", line.c_str());
    return std::nullopt;
  }
  host.port = static_cast<std::uint16_t>(port);
  return host;
}

void end_host(Host& host) {
  host.input.reset();
  (void)host.child.stop();
}

long status_kib(pid_t pid, std::string_view key) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(in, line);) {
    // A colon must follow the key directly, so a longer key that merely starts with the same
    // letters is skipped. strtol skips the spaces and stops at " kB"; for example, "VmHWM:   10240
    // kB" gives 10240.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
      return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

bool reset_peak(pid_t pid) {
  std::ofstream out(fmt::format("/proc/{}/clear_refs", pid));
  out << "5";
  out.flush();
  // Checks the stream after the flush, so a write the kernel refused reports false.
  return static_cast<bool>(out);
}

}  // namespace hx::auth_proxy::bench
