// The pseudo-terminal layer against real shells.
#include "platform/pty.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace hx::platform {
namespace {

// Reads from the terminal until `needle` shows up or the output ends.
std::string read_until(PtyReader& reader, const std::string& needle) {
  std::string seen;
  char buffer[4096];
  while (seen.find(needle) == std::string::npos) {
    auto n = reader.read(buffer, sizeof buffer);
    if (!n || *n == 0) break;
    seen.append(buffer, *n);
  }
  return seen;
}

std::string read_to_end(PtyReader& reader) {
  std::string seen;
  char buffer[4096];
  while (true) {
    auto n = reader.read(buffer, sizeof buffer);
    if (!n || *n == 0) break;
    seen.append(buffer, *n);
  }
  return seen;
}

// A started shell with its output reader and input writer.
struct Session {
  Pty pty;
  PtyReader reader;
  Fd writer;

  void type(const std::string& line) { ASSERT_TRUE(write_all(writer.get(), line.data(), line.size())); }
};

std::optional<Session> start(const PtyCommand& command, PtySize size) {
  auto pty = Pty::spawn(command, size);
  EXPECT_TRUE(pty) << pty.error();
  if (!pty) return std::nullopt;
  auto reader = pty->clone_reader();
  auto writer = pty->take_writer();
  EXPECT_TRUE(reader && writer);
  if (!reader || !writer) return std::nullopt;
  return Session{std::move(*pty), std::move(*reader), std::move(*writer)};
}

TEST(Pty, ShellSeesItsVariableFolderAndSize) {
  auto dir = std::filesystem::temp_directory_path() / ("pty-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto shell = start({"/bin/sh", dir, {"HX_PTY_PROBE", "xterm-256color"}}, {30, 100});
  ASSERT_TRUE(shell);
  shell->type("echo \"v=$HX_PTY_PROBE\"; pwd; stty size; exit 3\n");
  const std::string out = read_to_end(shell->reader);
  EXPECT_NE(out.find("v=xterm-256color"), std::string::npos) << out;
  EXPECT_NE(out.find(dir.string()), std::string::npos) << out;
  EXPECT_NE(out.find("30 100"), std::string::npos) << out;
  auto status = shell->pty.child().wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 3);
  std::filesystem::remove_all(dir);
}

TEST(Pty, ResizeReachesTheProgram) {
  auto shell = start({"/bin/sh", std::nullopt, {"TERM", "xterm-256color"}}, {24, 80});
  ASSERT_TRUE(shell);
  ASSERT_TRUE(shell->pty.resize({50, 132}));
  shell->type("stty size; exit\n");
  EXPECT_NE(read_to_end(shell->reader).find("50 132"), std::string::npos);
  (void)shell->pty.child().wait();
}

TEST(Pty, KillEndsTheOutputAndTheProgram) {
  auto shell = start({"/bin/sh", std::nullopt, {"TERM", "dumb"}}, {24, 80});
  ASSERT_TRUE(shell);
  shell->type("echo ready-$((40+2))\n");
  EXPECT_NE(read_until(shell->reader, "ready-42").find("ready-42"), std::string::npos);
  ASSERT_TRUE(shell->pty.kill());
  read_to_end(shell->reader);  // ends: the slave side is gone with the shell
  auto status = shell->pty.child().wait();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->code.has_value());
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_TRUE(shell->pty.kill());  // a second kill of an ended program is no error
}

// What a terminal's shell inherits from us: nothing beyond its three standard streams, so
// a job left running after the terminal closes holds none of our sockets or files.
TEST(Pty, ShellGetsNoDescriptorOpenedWithoutCloseOnExec) {
  // A file with a name of its own and a socket, both without close-on-exec (as a library
  // or an Asio socket opens them).
  const auto marker = std::filesystem::temp_directory_path() / ("hx-pty-leak-" + std::to_string(::getpid()));
  const int file = ::open(marker.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(file, 3);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 3);

  auto shell = start({"/bin/sh", std::nullopt, {"TERM", "dumb"}}, {24, 80});
  ASSERT_TRUE(shell);
  // Counts the shell's descriptors pointing at the file and at any socket; the typed line
  // echoes "files=$(" but never "files=" followed by a digit.
  shell->type(
      "echo \"files=$(ls -l /proc/$$/fd | grep -c hx-pty-leak) "
      "sockets=$(ls -l /proc/$$/fd | grep -c socket:)\"; exit\n");
  const std::string out = read_to_end(shell->reader);
  EXPECT_NE(out.find("files=0 sockets=0"), std::string::npos) << out;
  ASSERT_TRUE(shell->pty.child().wait());

  ::close(file);
  ::close(sock);
  std::filesystem::remove(marker);
}

TEST(Pty, ProgramThatCannotStartIsAnError) {
  for (const char* program : {"/nonexistent/shell", "/etc/hostname", "/"}) {
    auto pty = Pty::spawn({program, std::nullopt, {"TERM", "xterm-256color"}}, {24, 80});
    ASSERT_FALSE(pty) << program;
    EXPECT_NE(pty.error().find(program), std::string::npos) << pty.error();
  }
  auto bad_cwd = Pty::spawn({"/bin/sh", "/nonexistent/folder", {"TERM", "x"}}, {24, 80});
  ASSERT_FALSE(bad_cwd);
  EXPECT_NE(bad_cwd.error().find("No such file"), std::string::npos) << bad_cwd.error();
}

}  // namespace
}  // namespace hx::platform
