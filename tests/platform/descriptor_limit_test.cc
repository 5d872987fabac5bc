// The app runs with its soft limit of descriptors raised; every program it starts itself gets
// back the soft limit it started with, and the fallback that closes a child's inherited
// descriptors stays cheap under the raised limit.
#include "platform/descriptor_limit.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/fork_exec.h"
#include "platform/process.h"
#include "platform/pty.h"
#include "platform/started_descriptor_limit.h"

namespace hx::platform {
namespace {

// Prints the soft limit the shell got, between marks that the typed line's echo lacks.
constexpr const char* kShowLimit = "echo \"limit=$(ulimit -Sn).\"";

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return out;
    }
  }
}

// The output of a started program that runs to its end.
std::string output_of(const std::string& program, std::vector<std::string> args) {
  SpawnOptions options;
  options.program = program;
  options.args = std::move(args);
  options.stdout_mode = Stdio::pipe;
  options.stderr_mode = Stdio::inherit;
  auto child = Child::spawn(options);
  if (!child) return "could not start: " + child.error();
  Fd out = child->take_stdout();
  std::string text = read_all(out.get());
  (void)child->wait();
  return text;
}

std::string on_terminal(const std::string& line) {
  auto pty = Pty::spawn({"/bin/sh", std::nullopt, {"TERM", "dumb"}}, {24, 80});
  if (!pty) return "could not start: " + pty.error();
  auto reader = pty->clone_reader();
  auto writer = pty->take_writer();
  if (!reader || !writer) return "no reader or writer";
  const std::string typed = line + "; exit\n";
  if (!write_all(writer->get(), typed.data(), typed.size())) return "could not type";
  std::string seen;
  char buffer[4096];
  for (;;) {
    auto n = reader->read(buffer, sizeof buffer);
    if (!n || *n == 0) break;
    seen.append(buffer, *n);
  }
  (void)pty->child().wait();
  return seen;
}

TEST(DescriptorLimit, ProgramsWeStartGetTheSoftLimitWeStartedWith) {
  hx::testing::StartedDescriptorLimit limit;
  // A second raise while raised keeps the limit the first one found.
  ASSERT_TRUE(raise_descriptor_limit());
  const std::string expected = "limit=" + std::to_string(limit.started()) + ".";
  const std::string started = std::to_string(limit.started());

  struct Start {
    const char* name;
    std::function<std::string()> run;
  };
  const Start starts[] = {
      {"child", [] { return output_of("/bin/sh", {"-c", kShowLimit}); }},
      {"terminal", [] { return on_terminal(kShowLimit); }},
      // The restarted image starts where this one started, and raises the limit itself.
      {"relaunch", [&] { return output_of(HX_RELAUNCHING_IMAGE, {started, "/bin/sh", "-c", kShowLimit}); }},
  };
  for (const auto& start : starts) {
    const std::string seen = start.run();
    EXPECT_NE(seen.find(expected), std::string::npos) << start.name << " saw: " << seen;
  }
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, now.rlim_max) << "this process keeps its raised limit";
}

// The walk of /proc/self/fd, run in a forked child as between fork and exec: a descriptor
// just below the raised limit is closed as well as a low one, and the kept one stays open.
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
  const std::string seen = read_all(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(report[0]);
  ::close(low);
  ::close(high);
  // Listed; the low and the high descriptor closed; the kept one open.
  EXPECT_EQ(seen, "ycco");
}

}  // namespace
}  // namespace hx::platform
