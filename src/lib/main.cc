// The executable's entry: everything happens in the shell's run function.
#include "lib/run.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  hx::platform::ignore_sigpipe();
  return hx::shell::run(argc, argv);
}
