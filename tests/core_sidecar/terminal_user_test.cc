// Our executable started from a terminal: the sign-in and the sign-in probe share that
// terminal, and a core that reads from it gets its line instead of being stopped.
#include <poll.h>

#include "platform/pty.h"
#include "standin_core.h"

namespace hx::sidecar::testing {
namespace {

class TerminalUser : public StandinCore {};

// The terminal's output until `needle` shows up, the output ends or the bound passes.
std::string read_until(platform::PtyReader& reader, int master, const std::string& needle) {
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  char buffer[4096];
  while (seen.find(needle) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{master, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    auto n = reader.read(buffer, sizeof buffer);
    if (!n || *n == 0) break;
    seen.append(buffer, *n);
  }
  return seen;
}

TEST_F(TerminalUser, SignInAndProbeReadTheTerminalWeWereStartedFrom) {
  write_file(root_ / "login.reads", "");
  write_file(root_ / "whoami.reads", "");
  auto pty = platform::Pty::spawn(
      {HX_TERMINAL_USER, root_, {"HX_PROBE_RESOURCES", paths_.resource_dir->string()}}, {24, 80});
  ASSERT_TRUE(pty) << pty.error();
  auto reader = pty->clone_reader();
  auto writer = pty->take_writer();
  ASSERT_TRUE(reader && writer);
  // The user answers both questions; the terminal keeps the lines until they are read.
  const std::string typed = "yes\nyes\n";
  ASSERT_TRUE(platform::write_all(writer->get(), typed.data(), typed.size()));
  const std::string out = read_until(*reader, writer->get(), "agent=");
  const bool answered = out.find("agent=") != std::string::npos;
  if (!answered) (void)pty->kill();
  EXPECT_NE(out.find("login=ok"), std::string::npos) << out;
  EXPECT_NE(out.find("agent=running"), std::string::npos) << out;
  ASSERT_TRUE(answered) << "the core stopped at its read of the terminal";
  auto status = pty->child().wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(starts("login").size(), 1u);
  EXPECT_EQ(starts("whoami").size(), 1u);
}

}  // namespace
}  // namespace hx::sidecar::testing
