#pragma once
// The proxy's memory while a client that may not use it sends far more than any head, the
// proxy in a process of its own (proxy_host.h).
#include "common/rounds.h"

namespace hx::auth_proxy::bench {

// Prints the host's idle resident set and its peak while each hostile
// request is sent, round by round, a fresh host for each. False when a round failed.
bool measure_hostile_requests(hx::bench::Machine& machine);

}  // namespace hx::auth_proxy::bench
