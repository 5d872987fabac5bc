// The executable's entry: everything happens in the shell's run function.
#include <cstdio>
#include <cstring>

#include "config/app_identity.h"
#include "shell/run.h"
#include "shell/usage.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  // Answered before anything starts: the updater runs a new build this way to see that it
  // starts at all before installing it.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", hx::config::app_identity().version.c_str());
    return 0;
  }
  // Help needs no display either.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    const auto identity = hx::config::app_identity();
    std::fputs(hx::shell::usage_text(identity.name, identity.identifier).c_str(), stdout);
    return 0;
  }
  hx::platform::ignore_sigpipe();
  // After a restart (execv) the children of the replaced image are ours to reap.
  hx::platform::reap_inherited_children();
  return hx::shell::run(argc, argv);
}
