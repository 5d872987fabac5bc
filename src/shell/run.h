#pragma once
// Start-up and the run loop: the loopback proxy, the builder with its page-load hook,
// plug-ins, managed states, setup routine and command registry, the generated configuration
// on a thread of its own, then the window event loop.

namespace hx::shell {

// Runs the application; returns the process's exit status when the loop ends.
int run(int argc, char** argv);

}  // namespace hx::shell
