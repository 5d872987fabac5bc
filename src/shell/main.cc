// The executable's entry: everything happens in the shell's run function.
#include <cstdio>
#include <string_view>
#include <vector>

#include "config/app_identity.h"
#include "shell/run.h"
#include "shell/usage.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  // The arguments are answered before anything starts: the updater runs a new build with
  // "--version" to see that it starts at all before installing it, and help needs no display.
  const auto reading =
      hx::shell::read_arguments(std::vector<std::string_view>(argv + (argc > 0 ? 1 : 0), argv + argc));
  switch (reading.request) {
    case hx::shell::LaunchRequest::Version:
      std::printf("%s\n", hx::config::app_identity().version.c_str());
      return 0;
    case hx::shell::LaunchRequest::Help: {
      const auto identity = hx::config::app_identity();
      std::fputs(hx::shell::usage_text(identity.name, identity.identifier).c_str(), stdout);
      return 0;
    }
    case hx::shell::LaunchRequest::Refuse:
      std::fputs((hx::shell::refusal_line(reading.refused) + "\n").c_str(), stderr);
      return 2;
    case hx::shell::LaunchRequest::Start: break;
  }
  hx::platform::ignore_sigpipe();
  // After a restart (execv) the children of the replaced image are ours to reap.
  hx::platform::reap_inherited_children();
  return hx::shell::run(argc, argv);
}
