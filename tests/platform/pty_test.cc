// The pseudo-terminal layer against real shells.
#include "platform/pty.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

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

TEST(Pty, ShellSeesItsVariableFolderAndSize) {
  auto dir = std::filesystem::temp_directory_path() /
             ("pty-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto pty = Pty::spawn({"/bin/sh", dir, {"HX_PTY_PROBE", "xterm-256color"}}, {30, 100});
  ASSERT_TRUE(pty) << pty.error();
  auto reader = pty->clone_reader();
  ASSERT_TRUE(reader);
  auto writer = pty->take_writer();
  ASSERT_TRUE(writer);
  const std::string line = "echo \"v=$HX_PTY_PROBE\"; pwd; stty size; exit 3\n";
  ASSERT_TRUE(write_all(writer->get(), line.data(), line.size()));
  const std::string out = read_to_end(*reader);
  EXPECT_NE(out.find("v=xterm-256color"), std::string::npos) << out;
  EXPECT_NE(out.find(dir.string()), std::string::npos) << out;
  EXPECT_NE(out.find("30 100"), std::string::npos) << out;
  auto status = pty->child().wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 3);
  std::filesystem::remove_all(dir);
}

TEST(Pty, ResizeReachesTheProgram) {
  auto pty = Pty::spawn({"/bin/sh", std::nullopt, {"TERM", "xterm-256color"}}, {24, 80});
  ASSERT_TRUE(pty) << pty.error();
  auto reader = pty->clone_reader();
  auto writer = pty->take_writer();
  ASSERT_TRUE(reader && writer);
  ASSERT_TRUE(pty->resize({50, 132}));
  const std::string line = "stty size; exit\n";
  ASSERT_TRUE(write_all(writer->get(), line.data(), line.size()));
  EXPECT_NE(read_to_end(*reader).find("50 132"), std::string::npos);
  (void)pty->child().wait();
}

TEST(Pty, KillEndsTheOutputAndTheProgram) {
  auto pty = Pty::spawn({"/bin/sh", std::nullopt, {"TERM", "dumb"}}, {24, 80});
  ASSERT_TRUE(pty) << pty.error();
  auto reader = pty->clone_reader();
  auto writer = pty->take_writer();
  ASSERT_TRUE(reader && writer);
  const std::string line = "echo ready-$((40+2))\n";
  ASSERT_TRUE(write_all(writer->get(), line.data(), line.size()));
  EXPECT_NE(read_until(*reader, "ready-42").find("ready-42"), std::string::npos);
  ASSERT_TRUE(pty->kill());
  read_to_end(*reader);  // ends: the slave side is gone with the shell
  auto status = pty->child().wait();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->code.has_value());
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_TRUE(pty->kill());  // a second kill of an ended program is no error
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
