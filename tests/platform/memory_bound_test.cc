// How much memory the process could ever hold: the machine's memory and swap, or a lower limit
// of the process's own.
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/memory_bound.h"

namespace hx::platform {
namespace {

constexpr std::uint64_t kMiB = 1024ull * 1024;

std::uint64_t machine_memory() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  return (std::uint64_t{info.totalram} + info.totalswap) * info.mem_unit;
}

// A child sets its own address-space and data limits and says, by its exit status, whether the
// bound it then sees is `expected`.
bool child_sees_bound(rlim_t address_space, rlim_t data, std::uint64_t expected) {
  const pid_t child = ::fork();
  if (child == 0) {
    for (const auto& [resource, value] :
         {std::pair{RLIMIT_AS, address_space}, std::pair{RLIMIT_DATA, data}}) {
      rlimit limit{};
      ::getrlimit(resource, &limit);
      limit.rlim_cur = value;
      if (::setrlimit(resource, &limit) != 0) ::_exit(2);
    }
    ::_exit(memory_bound() == expected ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(MemoryBound, IsTheLowestOfTheMachinesMemoryAndTheProcesssLimits) {
  const std::uint64_t machine = machine_memory();
  ASSERT_GT(machine, 512 * kMiB);
  EXPECT_TRUE(child_sees_bound(RLIM_INFINITY, RLIM_INFINITY, machine));
  EXPECT_TRUE(child_sees_bound(2 * machine, 3 * machine, machine));
  EXPECT_TRUE(child_sees_bound(512 * kMiB, RLIM_INFINITY, 512 * kMiB));
  EXPECT_TRUE(child_sees_bound(512 * kMiB, 256 * kMiB, 256 * kMiB));
}

}  // namespace
}  // namespace hx::platform
