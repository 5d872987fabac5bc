// Stands in for our executable after it replaced itself with execv: takes over the
// children the previous image left behind, as the entry point does, says "ready" and runs
// until its standard input ends.
#include <unistd.h>

#include <cstdio>

#include "platform/process.h"

int main() {
  hx::platform::reap_inherited_children();
  std::puts("ready");
  std::fflush(stdout);
  char buffer[64];
  while (::read(0, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
