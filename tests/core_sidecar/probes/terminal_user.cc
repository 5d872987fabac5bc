// Stands in for our executable started from a terminal (its standard streams are the
// terminal, and it leads the terminal's foreground group): signs in, then starts the local
// agent, and prints both answers. The core is the stand-in under $HX_PROBE_RESOURCES.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core_sidecar/commands.h"
#include "core_sidecar/shutdown.h"

namespace {

std::string text(const hx::Result<std::string>& answer) {
  return answer ? *answer : "error: " + answer.error();
}

}  // namespace

int main() {
  const char* resources = std::getenv("HX_PROBE_RESOURCES");
  if (resources == nullptr) return 2;
  const hx::sidecar::SidecarPaths paths{resources, std::nullopt};
  std::printf("login=%s\n", text(hx::sidecar::login_local_agent(paths)).c_str());
  std::fflush(stdout);
  hx::sidecar::SidecarState state;
  state.stop_grace = std::chrono::milliseconds(300);
  std::printf("agent=%s\n", text(hx::sidecar::start_local_agent(state, paths, std::nullopt)).c_str());
  std::fflush(stdout);
  hx::sidecar::shutdown_sidecars(&state);
  return 0;
}
