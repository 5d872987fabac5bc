#pragma once
// The proxy's memory while a client that may not use it sends far more than any head: the
// proxy runs in a process of its own (this executable, started again with kHostArgument), so
// its peak resident set is its own alone.
#include "common/rounds.h"

namespace hx::auth_proxy::bench {

inline constexpr const char* kHostArgument = "--proxy-host";

// The child's side: starts a proxy, writes "{port} {secret}\n" to standard output and serves
// until standard input closes. Returns the exit code.
int host_proxy();

// The parent's side: prints the host's idle resident set and its peak while each hostile
// request is sent, round by round, a fresh host for each. False when a round failed.
bool measure_hostile_requests(hx::bench::Machine& machine);

}  // namespace hx::auth_proxy::bench
