#pragma once
// The proxy's memory while pages upload large bodies through it: the proxy in a process of its
// own (proxy_host.h), in front of an upstream in this process that counts the bytes it receives
// and keeps none of them; every page streams its body from one 64 KiB piece.
#include "common/rounds.h"

namespace hx::auth_proxy::bench {

// Prints, round by round with a fresh host for each figure: the host's peak resident set over its
// idle one while one 257 MiB body is uploaded with a Content-Length, and again chunked; and its
// resident set over its idle one 1.5 s after the last answer of 5 waves of 20 uploads of 20 MiB
// sent at once. False when an upload failed.
bool measure_upload_memory(hx::bench::Machine& machine);

}  // namespace hx::auth_proxy::bench
