#pragma once
// A burst of page requests to an upstream that takes a while over each: when each answer
// reaches the page, beside when the upstream finished sending it, so an answer that waits in
// the proxy behind other requests' forwards shows as the gap between the two.
#include "common/rounds.h"

namespace hx::auth_proxy::bench {

// Prints, round by round, each request's forward end and answer arrival from the burst's
// start, and the largest gap of each round. False when a request failed.
bool measure_burst(hx::bench::Machine& machine);

}  // namespace hx::auth_proxy::bench
