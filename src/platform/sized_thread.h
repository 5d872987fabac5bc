#pragma once
// Runs one function on a new thread with a stack of a given size and waits for it: for work
// whose frames are larger than the default stack allows.
#include <cstddef>
#include <functional>
#include <string>

#include "platform/result.h"

namespace hx::platform {

// Starts `work` on a thread named `name` (at most 15 bytes are kept) with `stack_bytes` of
// stack and joins it. The error is the system's text when the thread cannot be created.
hx::Result<void> run_on_sized_thread(std::size_t stack_bytes, const std::string& name,
                                     std::function<void()> work);

}  // namespace hx::platform
