// The steps a child takes between fork and exec, run in a forked child of the test.
#include "platform/fork_exec.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/started_descriptor_limit.h"

namespace hx::platform {
namespace {

// The walk of /proc/self/fd that stands in for close_range on older kernels: from `first` up,
// `first` itself included, a descriptor above the started limit is closed as well as a low
// one, and the kept one stays open.
TEST(ForkExec, ListedDescriptorsAreClosedSaveTheOneKept) {
  hx::testing::StartedDescriptorLimit limit;
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  // Above 3, so that a walk from 3 and a walk from it differ.
  const int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  const int low = ::fcntl(opened, F_DUPFD, 10);
  ::close(opened);
  ASSERT_GE(low, 10);
  // 65,535, or the raised soft limit - 1 where that is lower: a hard limit of about 2^30 (a
  // container started with an unlimited file limit) would need a descriptor table of gigabytes.
  const int high = static_cast<int>(std::min<rlim_t>(65535, now.rlim_cur - 1));
  ASSERT_EQ(::dup2(low, high), high);

  struct Row {
    const char* name;
    int first;
  };
  const Row rows[] = {{"from 3", 3}, {"from the low descriptor itself", low}};
  for (const auto& row : rows) {
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const bool listed = close_listed_descriptors(row.first, report[1]);
      const auto state = [](int fd) { return ::fcntl(fd, F_GETFD) >= 0 ? 'o' : 'c'; };
      const char seen[4] = {listed ? 'y' : 'n', state(low), state(high), state(report[1])};
      (void)!::write(report[1], seen, sizeof seen);
      ::_exit(0);
    }
    ::close(report[1]);
    char seen[5] = {};
    EXPECT_EQ(::read(report[0], seen, 4), 4) << row.name;
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(report[0]);
    // Listed; the low and the high descriptor closed; the kept one open.
    EXPECT_STREQ(seen, "ycco") << row.name;
  }
  ::close(low);
  ::close(high);
}

}  // namespace
}  // namespace hx::platform
