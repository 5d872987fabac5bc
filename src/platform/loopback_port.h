#pragma once
// A TCP port on 127.0.0.1 that is free right now: chosen by the system for a
// listener bound to port 0, then the listener is closed. Nothing reserves the
// port afterwards; whoever binds it next gets it.
#include <cstdint>

#include "platform/result.h"

namespace hx::platform {

// The error text is the system's text of the failing socket call.
Result<std::uint16_t> free_loopback_port();

}  // namespace hx::platform
