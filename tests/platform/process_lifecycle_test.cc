// Children that end on their own, groups whose members outlive their leader, and children
// left in our own process group.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "platform/process.h"
#include "platform/process_probe.h"

namespace hx::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kBound = hx::testing::kProbeBound;
using hx::testing::eventually;
using hx::testing::process_alive;
using hx::testing::process_exists;

Child spawn_sh(const std::string& script, Stdio in = Stdio::null, ProcessGroup group = ProcessGroup::own) {
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", script};
  o.stdin_mode = in;
  o.stdout_mode = Stdio::pipe;
  o.group = group;
  auto c = Child::spawn(o);
  EXPECT_TRUE(c.has_value()) << c.error();
  return std::move(*c);
}

// The first line the child writes, as a pid.
pid_t read_pid(Child& c, Fd& out) {
  if (!out) out = c.take_stdout();
  std::string line;
  char ch;
  while (::read(out.get(), &ch, 1) == 1 && ch != '\n') line += ch;
  return static_cast<pid_t>(std::atoi(line.c_str()));
}

struct TempDir {
  fs::path path;
  TempDir() {
    static int n = 0;
    path = fs::temp_directory_path() /
           ("hx-lifecycle-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string file_text(const fs::path& p) {
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(ProcessLifecycle, ChildReapedAsItEndsKeepsItsStatusInTheHandle) {
  struct Case {
    const char* name;
    const char* script;
    bool killed_from_outside;
    std::optional<int> code;
    int signal;
  };
  const Case cases[] = {
      {"exits by itself", "read x; exit 5", false, 5, 0},
      {"killed by someone else", "read x", true, std::nullopt, SIGKILL},
  };
  for (const auto& c : cases) {
    Child child = spawn_sh(c.script, Stdio::pipe);
    const pid_t pid = child.pid();
    child.reap_on_exit();
    Fd in = child.take_stdin();
    if (c.killed_from_outside) {
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
    } else {
      in.reset();
    }
    // Nobody waits on the handle, yet no zombie is left behind.
    EXPECT_TRUE(eventually([&] { return !process_exists(pid); })) << c.name;
    EXPECT_TRUE(child.valid()) << c.name;
    auto status = child.try_wait();
    ASSERT_TRUE(status && status->has_value()) << c.name;
    EXPECT_EQ((*status)->code, c.code) << c.name;
    EXPECT_EQ((*status)->signal, c.signal) << c.name;
    auto stopped = child.stop(10ms);  // the same status, nothing signalled
    ASSERT_TRUE(stopped) << c.name;
    EXPECT_EQ(stopped->code, c.code) << c.name;
  }
}

TEST(ProcessLifecycle, LeaderReapedAsItEndsStillTakesItsGroupAlongOnStop) {
  // The leader ends at once; its grandchild ignores SIGTERM and stays in the group.
  Child c = spawn_sh("trap '' TERM; sleep 60 & echo $!");
  c.reap_on_exit();
  Fd out;
  const pid_t grandchild = read_pid(c, out);
  ASSERT_GT(grandchild, 0);
  ASSERT_TRUE(eventually([&] { return !process_exists(c.pid()); }));
  ASSERT_TRUE(process_alive(grandchild));
  auto st = c.stop(50ms);
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(st->code, 0);
  EXPECT_TRUE(eventually([&] { return !process_alive(grandchild); }));
}

TEST(ProcessLifecycle, StopGraceWaitsForGroupMembersStillCleaningUp) {
  // The leader ends on SIGTERM at once; the grandchild cleans up on SIGTERM and finishes
  // only when the test lets it, after the leader has gone.
  TempDir dir;
  const auto go = dir.path / "go";
  const auto done = dir.path / "done";
  Child c = spawn_sh("sh -c 'trap \"while [ ! -e " + go.string() +
                     " ]; do sleep 0.01; done; "
                     "echo cleaned > " +
                     done.string() +
                     "; exit 0\" TERM; "
                     "echo $$; while :; do sleep 0.05; done' & wait");
  Fd out;
  const pid_t grandchild = read_pid(c, out);
  ASSERT_GT(grandchild, 0);
  const pid_t leader = c.pid();
  auto stop = std::async(std::launch::async, [&] { return c.stop(kBound); });
  ASSERT_TRUE(eventually([&] { return !process_alive(leader); }));
  std::ofstream(go).put('\n');
  ASSERT_EQ(stop.wait_for(2 * kBound), std::future_status::ready);
  auto st = stop.get();
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(st->signal, SIGTERM);
  EXPECT_EQ(file_text(done), "cleaned\n") << "the grandchild was killed before it cleaned up";
  EXPECT_TRUE(eventually([&] { return !process_exists(grandchild); }));
}

TEST(ProcessLifecycle, ChildInOurGroupIsSignalledAlone) {
  Child c = spawn_sh("echo $$; exec sleep 60", Stdio::null, ProcessGroup::ours);
  Fd out;
  ASSERT_EQ(read_pid(c, out), c.pid());
  EXPECT_EQ(::getpgid(c.pid()), ::getpgrp());
  // A stop must reach the child only: our own group (this test) lives on.
  auto st = c.stop(kBound);
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(st->signal, SIGTERM);
  EXPECT_FALSE(process_exists(c.pid()));
}

}  // namespace
}  // namespace hx::platform
