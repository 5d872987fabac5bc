// Children that a previous image of the process left behind when it replaced itself with
// execv: the new image has no handle of them, yet none may stay a zombie.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/process.h"
#include "platform/process_probe.h"

namespace hx::platform {
namespace {

using hx::testing::eventually;
using hx::testing::process_alive;
using hx::testing::process_exists;

TEST(InheritedChildren, ChildrenOfTheImageBeforeExecAreReaped) {
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t image = ::fork();
  ASSERT_GE(image, 0);
  if (image == 0) {
    // Only async-signal-safe calls here: the test process has threads.
    pid_t kids[2];
    kids[0] = ::fork();  // ends before the restart
    if (kids[0] == 0) ::_exit(0);
    kids[1] = ::fork();  // runs on after it
    if (kids[1] == 0) {
      ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (::write(out[1], kids, sizeof kids) != sizeof kids) ::_exit(126);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execl(HX_RESTARTED_IMAGE, HX_RESTARTED_IMAGE, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  pid_t kids[2] = {};
  ASSERT_EQ(::read(out[0], kids, sizeof kids), static_cast<ssize_t>(sizeof kids));
  std::string said;
  char ch;
  while (said.find('\n') == std::string::npos && ::read(out[0], &ch, 1) == 1) said += ch;
  EXPECT_EQ(said, "ready\n");

  EXPECT_TRUE(eventually([&] { return !process_exists(kids[0]); }))
      << "the child that ended before the restart stays a zombie";
  ASSERT_TRUE(process_alive(kids[1]));
  ASSERT_EQ(::kill(kids[1], SIGKILL), 0);
  EXPECT_TRUE(eventually([&] { return !process_exists(kids[1]); }))
      << "the child that ended after the restart stays a zombie";
  EXPECT_TRUE(process_alive(image));

  ::close(in[1]);  // the stand-in ends with its input
  int raw = 0;
  ASSERT_EQ(::waitpid(image, &raw, 0), image);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
  ::close(out[0]);
  for (pid_t kid : kids) {
    if (process_exists(kid)) ::kill(kid, SIGKILL);
  }
}

}  // namespace
}  // namespace hx::platform
