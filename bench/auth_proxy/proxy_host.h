#pragma once
// A proxy in a process of its own (this executable, started again with kHostArgument), so that
// its resident set is its own alone: the clients and the upstream of a benchmark never count in
// it.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fd.h"
#include "platform/process.h"

namespace hx::auth_proxy::bench {

inline constexpr const char* kHostArgument = "--proxy-host";

// The child's side: starts a proxy in front of `origin`, writes "{port} {secret}\n" to
// standard output and serves until standard input closes. Returns the exit code.
int host_proxy(const std::string& origin);

// The parent's side of one host.
struct Host {
  platform::Child child;
  platform::Fd input;  // closing it ends the host
  std::uint16_t port = 0;
  std::string secret;
};

// Starts a host in front of `origin` and waits until its proxy serves; nothing when it did not
// start (said on standard error).
std::optional<Host> start_host(const std::string& origin);

// Ends the host and waits for it.
void end_host(Host& host);

// The number after "{key}:" in /proc/{pid}/status, in KiB, or -1.
long status_kib(pid_t pid, std::string_view key);

// Sets the peak resident set (VmHWM) back to the current one ("5" > clear_refs).
bool reset_peak(pid_t pid);

}  // namespace hx::auth_proxy::bench
