// Stands in for our executable when it restarts itself: starts with the soft limit of
// descriptors given first, raises it as the app does at start, then relaunches into the program
// given after it (with the rest as that program's arguments).
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/descriptor_limit.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  rlimit now{};
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0) return 3;
  const rlimit start{std::strtoull(argv[1], nullptr, 10), now.rlim_max};
  if (::setrlimit(RLIMIT_NOFILE, &start) != 0) return 3;
  if (!hx::platform::raise_descriptor_limit()) return 4;
  const auto relaunched = hx::platform::relaunch(argv[2], std::vector<std::string>(argv + 2, argv + argc));
  std::fprintf(stderr, "%s\n", relaunched.error().c_str());
  return 5;
}
