#pragma once
// The limit on open descriptors. The app runs with its soft limit raised to the hard limit,
// so that connections others hold open cannot starve GLib, the web view and our own work of
// descriptors; the programs it starts get back the soft limit it started with, since programs
// that use select() break beyond 1,024.
#include "platform/result.h"

namespace hx::platform {

// Raises the soft limit to the hard limit and keeps the soft limit found, for the programs we
// start. A call while the limit is still raised keeps what the first call found.
Result<void> raise_descriptor_limit();

// Sets this process's soft limit back to the one raise_descriptor_limit found (no change when it
// never ran). Only async-signal-safe calls: it runs in a child between fork and exec, and just
// before our own exec.
void restore_descriptor_limit() noexcept;

}  // namespace hx::platform
