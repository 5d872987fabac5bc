// The app runs with its soft limit of descriptors raised; every program it starts itself gets
// back the soft limit it started with.
#include "platform/descriptor_limit.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
  const std::vector<std::string> shown{"-c", kShowLimit};
  // The restarted image starts where this one started, and raises the limit itself.
  const std::vector<std::string> relaunched{started, "/bin/sh", "-c", kShowLimit};
  const Start starts[] = {
      {"child", [&] { return output_of("/bin/sh", shown); }},
      {"terminal", [] { return on_terminal(kShowLimit); }},
      {"relaunch", [&] { return output_of(HX_RELAUNCHING_IMAGE, relaunched); }},
  };
  for (const auto& start : starts) {
    const std::string seen = start.run();
    EXPECT_NE(seen.find(expected), std::string::npos) << start.name << " saw: " << seen;
  }
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, now.rlim_max) << "this process keeps its raised limit";
}

}  // namespace
}  // namespace hx::platform
