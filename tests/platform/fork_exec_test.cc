// The steps a child takes between fork and exec, run in a forked child of the test.
#include "platform/fork_exec.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/started_descriptor_limit.h"

namespace hx::platform {
namespace {

// The walk of /proc/self/fd that stands in for close_range on older kernels: a descriptor just
// below the raised limit is closed as well as a low one, and the kept one stays open.
TEST(ForkExec, ListedDescriptorsAreClosedSaveTheOneKept) {
  hx::testing::StartedDescriptorLimit limit;
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const int low = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(low, 3);
  const int high = static_cast<int>(now.rlim_cur - 1);
  ASSERT_EQ(::dup2(low, high), high);

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const bool listed = close_listed_descriptors(3, report[1]);
    const auto state = [](int fd) { return ::fcntl(fd, F_GETFD) >= 0 ? 'o' : 'c'; };
    const char seen[4] = {listed ? 'y' : 'n', state(low), state(high), state(report[1])};
    (void)!::write(report[1], seen, sizeof seen);
    ::_exit(0);
  }
  ::close(report[1]);
  char seen[5] = {};
  EXPECT_EQ(::read(report[0], seen, 4), 4);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(report[0]);
  ::close(low);
  ::close(high);
  // Listed; the low and the high descriptor closed; the kept one open.
  EXPECT_STREQ(seen, "ycco");
}

}  // namespace
}  // namespace hx::platform
