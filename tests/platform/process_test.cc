/*
 * Tests Child and its spawn options against real shells and programs: how a program is found, what
 * it inherits, its pipes, its process group, and how waiting, signalling, stopping, releasing and
 * adopting behave. run_output spawns, reads standard output to its end and only then waits. The
 * whole output is therefore in hand before the status is checked. Processes are watched from
 * outside through /proc with the probe helpers. Waits are bounded by kProbeBound, so a hung child
 * fails a test instead of blocking it.
 */
#include "platform/process.h"
#include "platform/process_probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace hx::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = hx::testing::kProbeBound;
using hx::testing::eventually;
using hx::testing::process_alive;
using hx::testing::process_exists;
using hx::testing::process_state;

// Reads until end of file, retrying on EINTR, so the text is whole only once every writer has
// closed the pipe. Any other read error returns what came so far.
std::string read_all(Fd& fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return out;
    }
  }
}

// Only the program, arguments and standard output are set, so the other streams keep the
// SpawnOptions defaults.
Child spawn_sh(const std::string& script, Stdio out = Stdio::pipe) {
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", script};
  o.stdout_mode = out;
  auto c = Child::spawn(o);
  EXPECT_TRUE(c.has_value()) << c.error();
  return std::move(*c);
}

// A shell whose standard input is a pipe we hold: it runs until we close it.
Child spawn_held(const std::string& script) {
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", script};
  o.stdin_mode = Stdio::pipe;
  auto c = Child::spawn(o);
  EXPECT_TRUE(c.has_value()) << c.error();
  return std::move(*c);
}

// Reading stdout to the end before wait matters: a child that filled the pipe would block on it
// while we waited.
std::string run_output(SpawnOptions o) {
  o.stdout_mode = Stdio::pipe;
  auto c = Child::spawn(o);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
  if (!c) return {};
  Fd out = c->take_stdout();
  std::string text = read_all(out);
  auto st = c->wait();
  EXPECT_TRUE(st && st->success());
  return text;
}

TEST(Process, StartsByPathAndByPathNameWithArguments) {
  SpawnOptions by_path;
  by_path.program = "/bin/echo";
  by_path.args = {"a b", "", "c"};
  // Arguments pass without a shell: "a b" stays one argument, and the empty one still counts,
  // which gives two spaces before c.
  EXPECT_EQ(run_output(by_path), "a b  c\n");

  SpawnOptions by_name;
  // A bare name is looked up on PATH.
  by_name.program = "printf";
  by_name.args = {"%s|", "x", "y z"};
  EXPECT_EQ(run_output(by_name), "x|y z|");

  // A name whose first match on PATH may not be run (no x bit, which stops root too): the
  // lookup passes it and runs the next.
  namespace fs = std::filesystem;
  const auto folders = fs::temp_directory_path() / ("hx-process-path-" + std::to_string(::getpid()));
  for (const char* folder : {"first", "second"}) {
    fs::create_directories(folders / folder);
    std::ofstream(folders / folder / "prog") << "#!/bin/sh\necho " << folder << "\n";
  }
  // Mode 0600 has no execute bit, so the first match on PATH cannot be run.
  fs::permissions(folders / "first" / "prog", fs::perms(0600));
  fs::permissions(folders / "second" / "prog", fs::perms(0755));
  // PATH is saved and later restored, or unset again if it was unset, so later tests see the
  // original.
  const char* path = std::getenv("PATH");
  const std::optional<std::string> our_path =
      path != nullptr ? std::optional<std::string>(path) : std::nullopt;
  ::setenv("PATH", ((folders / "first").string() + ":" + (folders / "second").string()).c_str(), 1);
  SpawnOptions past_denied;
  past_denied.program = "prog";
  EXPECT_EQ(run_output(past_denied), "second\n");
  if (our_path) {
    ::setenv("PATH", our_path->c_str(), 1);
  } else {
    ::unsetenv("PATH");
  }
  fs::remove_all(folders);
}

TEST(Process, StartFailureGivesTheSystemText) {
  // A file that exists but may not be executed.
  const auto plain =
      std::filesystem::temp_directory_path() / ("hx-process-plain-" + std::to_string(::getpid()));
  // Readable and writable by the owner only, so exec fails with "Permission denied".
  std::ofstream(plain) << "not a program\n";
  std::filesystem::permissions(plain,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  struct Case {
    std::string program;
    std::string text;
  };
  // Only the file with no execute bit gives "Permission denied"; every other case gives "No such
  // file or directory", including the empty program name.
  const Case cases[] = {
      {"/nonexistent/halvanth-missing", "No such file or directory"},
      {"halvanth-no-such-program-on-path", "No such file or directory"},
      {plain.string(), "Permission denied"},
      {"", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SpawnOptions o;
    o.program = c.program;
    auto r = Child::spawn(o);
    ASSERT_FALSE(r.has_value()) << c.program;
    EXPECT_EQ(r.error(), c.text) << c.program;
  }
  std::filesystem::remove(plain);
}

TEST(Process, WorkingFolderAndExtraEnvironment) {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset and falls back to /tmp.
  const std::string dir = tmp && *tmp ? tmp : "/tmp";
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", "pwd -P; echo \"$HX_EXTRA|$HOME\""};
  // canonical on both sides, so links in the temp path cannot make pwd -P differ from the expected
  // text.
  o.cwd = std::filesystem::canonical(dir);
  // HOME is already in our environment, so its value here shows that an extra replaces an
  // inherited entry.
  o.env = {{"HX_EXTRA", "one two"}, {"HOME", "/replaced"}};
  EXPECT_EQ(run_output(o), std::filesystem::canonical(dir).string() + "\none two|/replaced\n");

  // Without extras the child sees our environment unchanged.
  ::setenv("HX_PROCESS_TEST_MARK", "ours", 1);
  SpawnOptions plain;
  plain.program = "/bin/sh";
  plain.args = {"-c", "echo \"$HX_PROCESS_TEST_MARK\""};
  EXPECT_EQ(run_output(plain), "ours\n");
}

TEST(Process, PipesAndNullStreams) {
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", "read line; echo \"got:$line\"; echo err >&2"};
  o.stdin_mode = Stdio::pipe;
  o.stdout_mode = Stdio::pipe;
  o.stderr_mode = Stdio::pipe;
  auto c = Child::spawn(o);
  ASSERT_TRUE(c) << c.error();
  Fd in = c->take_stdin();
  ASSERT_TRUE(in.valid());
  ASSERT_EQ(::write(in.get(), "hello\n", 6), 6);
  // Closing our end gives the shell's read an end of file after the line, so the script can
  // finish.
  in.reset();
  Fd out = c->take_stdout();
  Fd err = c->take_stderr();
  EXPECT_EQ(read_all(out), "got:hello\n");
  EXPECT_EQ(read_all(err), "err\n");
  EXPECT_FALSE(c->take_stdout().valid());  // handed out once
  ASSERT_TRUE(c->wait());

  // Null standard input reads as end of file at once.
  SpawnOptions n;
  n.program = "/bin/sh";
  n.args = {"-c", "cat; echo done"};
  n.stdin_mode = Stdio::null;
  // cat ends at once on a null input, so only "done" is printed.
  EXPECT_EQ(run_output(n), "done\n");
}

TEST(Process, OwnProcessGroupAndNoInheritedDescriptors) {
  // A descriptor of ours without close-on-exec must still not reach the child.
  const int leaky = ::open("/dev/null", O_RDONLY);
  // Descriptors 0 to 2 are taken, so this one is at least 3. It has no O_CLOEXEC, so only the
  // spawn's own closing keeps it from the child.
  ASSERT_GE(leaky, 3);
  Child c =
      spawn_sh("test -e /proc/self/fd/" + std::to_string(leaky) + " && echo open || echo closed; sleep 5");
  Fd out = c.take_stdout();
  char buf[16] = {};
  ASSERT_GT(::read(out.get(), buf, sizeof buf - 1), 0);
  EXPECT_STREQ(buf, "closed\n");
  // The child leads a group of its own, which is not the test's group.
  EXPECT_EQ(::getpgid(c.pid()), c.pid());
  EXPECT_NE(::getpgid(c.pid()), ::getpgrp());
  ::close(leaky);
  // stop with a short grace ends the sleeping shell so that none is left behind.
  auto st = c.stop(100ms);
  ASSERT_TRUE(st);
}

TEST(Process, SigpipeIgnoredHereAndDefaultInTheChild) {
  Child c = spawn_sh("grep SigIgn /proc/self/status");
  struct sigaction now {};
  ::sigaction(SIGPIPE, nullptr, &now);
  // This process must ignore SIGPIPE, yet the child must start with it back at the default.
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  Fd out = c.take_stdout();
  const std::string line = read_all(out);
  ASSERT_TRUE(c.wait());
  // "SigIgn:\t<hex mask>\n": bit (SIGPIPE - 1) must be clear in the child.
  const auto tab = line.find('\t');
  ASSERT_NE(tab, std::string::npos) << line;
  // The mask is hexadecimal. SIGPIPE is 13, so bit 12, which is 0x1000, must be clear.
  const unsigned long long mask = std::stoull(line.substr(tab + 1), nullptr, 16);
  EXPECT_EQ(mask & (1ULL << (SIGPIPE - 1)), 0ULL) << line;
}

TEST(Process, StatusWithoutWaitingThenExitCodeOrSignal) {
  Child held = spawn_held("read x; exit 7");
  auto running = held.try_wait();
  ASSERT_TRUE(running);
  // An empty value means the child is still running.
  EXPECT_FALSE(running->has_value());
  held.take_stdin().reset();  // EOF ends the read
  auto st = held.wait();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 7);
  EXPECT_FALSE(st->success());
  auto again = held.try_wait();  // same status once reaped
  ASSERT_TRUE(again && again->has_value());
  EXPECT_EQ((*again)->code, 7);

  Child k = spawn_sh("sleep 30", Stdio::null);
  ASSERT_TRUE(k.kill());
  auto ks = k.wait();
  ASSERT_TRUE(ks);
  EXPECT_FALSE(ks->code.has_value());
  EXPECT_EQ(ks->signal, SIGKILL);
  EXPECT_TRUE(k.kill());  // signalling a reaped child is a no-op
}

TEST(Process, WaitForTimesOutWhileRunning) {
  Child c = spawn_sh("sleep 30", Stdio::null);
  // After 20ms the child is still sleeping, so the result is a success with no status.
  auto r = c.wait_for(20ms);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  ASSERT_TRUE(c.terminate());
  auto done = c.wait_for(kBound);
  ASSERT_TRUE(done && done->has_value());
  EXPECT_EQ((*done)->signal, SIGTERM);
}

TEST(Process, TerminateReachesTheWholeGroup) {
  // $! is the background sleep's pid. The wait keeps the shell alive, so the sleep is still in its
  // group when terminate signals it.
  Child c = spawn_sh("sleep 60 & echo $!; wait");
  Fd out = c.take_stdout();
  char buf[32] = {};
  ASSERT_GT(::read(out.get(), buf, sizeof buf - 1), 0);
  const pid_t grandchild = std::atoi(buf);
  ASSERT_GT(grandchild, 0);
  ASSERT_TRUE(process_alive(grandchild));
  ASSERT_TRUE(c.terminate());
  ASSERT_TRUE(c.wait());
  EXPECT_TRUE(eventually([&] { return !process_alive(grandchild); }));
}

TEST(Process, StopEscalatesToKillForTheLeaderAndItsGrandchildren) {
  // The shell and its grandchild both ignore SIGTERM.
  Child c = spawn_sh("trap '' TERM; sleep 60 & echo $!; wait");
  Fd out = c.take_stdout();
  char buf[32] = {};
  ASSERT_GT(::read(out.get(), buf, sizeof buf - 1), 0);
  const pid_t grandchild = std::atoi(buf);
  // The 100ms grace passes with SIGTERM ignored, so stop must escalate to SIGKILL.
  auto st = c.stop(100ms);
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(st->signal, SIGKILL);
  // The leader may be gone or a zombie, but it must not be running.
  EXPECT_FALSE(process_exists(c.pid()) && process_alive(c.pid()));
  EXPECT_TRUE(eventually([&] { return !process_alive(grandchild); }));
}

TEST(Process, StopAllSignalsEveryoneAndLeavesNoZombie) {
  std::vector<Child> kids;
  std::vector<pid_t> pids;
  for (int i = 0; i < 3; ++i) {
    // The middle child ignores SIGTERM, so stop_all has to go on to kill for it.
    kids.push_back(spawn_sh(i == 1 ? "trap '' TERM; sleep 60 & wait" : "sleep 60", Stdio::null));
    pids.push_back(kids.back().pid());
  }
  std::vector<Child*> ptrs;
  for (auto& k : kids) ptrs.push_back(&k);
  ptrs.push_back(nullptr);  // skipped
  stop_all(ptrs, 200ms);
  for (size_t i = 0; i < kids.size(); ++i) {
    auto st = kids[i].try_wait();
    ASSERT_TRUE(st && st->has_value()) << i;
    // Not present at all means stop_all reaped every child, not only signalled it.
    EXPECT_FALSE(process_exists(pids[i])) << "zombie or alive: " << pids[i];
  }
}

TEST(Process, ReleaseKeepsTheChildRunningAndReapsItLater) {
  Child c = spawn_held("read x");
  const pid_t pid = c.pid();
  Fd in = c.take_stdin();
  // After release the handle is invalid, yet the child keeps running.
  c.release();
  EXPECT_FALSE(c.valid());
  EXPECT_TRUE(process_alive(pid));
  in.reset();  // now it ends by itself
  EXPECT_TRUE(eventually([&] { return !process_exists(pid); }));

  // A handle that goes out of scope is released the same way.
  pid_t quick;
  {
    Child q = spawn_sh("exit 0", Stdio::null);
    quick = q.pid();
  }
  // Leaving scope releases the handle, and the child that exits is still reaped, with no zombie
  // left.
  EXPECT_TRUE(eventually([&] { return !process_exists(quick); }));
}

TEST(Process, WaitOnOneThreadWhileAnotherKills) {
  Child c = spawn_sh("sleep 60", Stdio::null);
  // Starts failed, so a waiter that never sets it would fail the test.
  Result<ExitStatus> seen = fail("not yet");
  std::atomic<pid_t> waiter_tid{0};
  std::thread waiter([&] {
    // gettid gives the kernel id of this thread, so its /proc state shows when it is blocked.
    waiter_tid = ::gettid();
    seen = c.wait();
  });
  // The kill must land while the other thread is blocked in wait().
  ASSERT_TRUE(eventually([&] { return waiter_tid != 0 && process_state(waiter_tid) == 'S'; }));
  ASSERT_TRUE(c.kill());
  waiter.join();
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(seen->signal, SIGKILL);
}

TEST(Process, PidfdBecomesReadableWhenTheChildEnds) {
  Child c = spawn_sh("exit 3", Stdio::null);
  // pidfd is negative when the kernel gives none, and the test is then skipped.
  if (c.pidfd() < 0) GTEST_SKIP() << "kernel without pidfd_open";
  pollfd p{c.pidfd(), POLLIN, 0};
  // kBound in milliseconds is 10000, the poll timeout. Exactly one descriptor must become ready.
  ASSERT_EQ(::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())), 1);
  auto st = c.try_wait();
  ASSERT_TRUE(st && st->has_value());
  EXPECT_EQ((*st)->code, 3);
}

TEST(Process, AdoptsAChildForkedElsewhere) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The forked child makes its own group before it execs sleep.
  if (pid == 0) {
    ::setpgid(0, 0);
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Adoption waits until the child leads its own group, so the group is in place before stop sends
  // its signal.
  ASSERT_TRUE(eventually([&] { return ::getpgid(pid) == pid; }));
  Child c = Child::adopt(pid);
  EXPECT_EQ(c.pid(), pid);
  auto st = c.stop(100ms);
  ASSERT_TRUE(st);
  // sleep does not ignore SIGTERM, so stop ends it within the grace, without SIGKILL.
  EXPECT_EQ(st->signal, SIGTERM);
}

}  // namespace
}  // namespace hx::platform
