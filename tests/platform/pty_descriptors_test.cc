// What a terminal's shell inherits from us: nothing beyond its three standard streams, so
// a job left running after the terminal closes holds none of our sockets or files.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/pty.h"

namespace hx::platform {
namespace {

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

TEST(PtyDescriptors, ShellGetsNoDescriptorOpenedWithoutCloseOnExec) {
  // A file with a name of its own and a socket, both without close-on-exec (as a library
  // or an Asio socket opens them).
  const auto marker = std::filesystem::temp_directory_path() /
                      ("hx-pty-leak-" + std::to_string(::getpid()));
  const int file = ::open(marker.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(file, 3);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 3);

  auto pty = Pty::spawn({"/bin/sh", std::nullopt, {"TERM", "dumb"}}, {24, 80});
  ASSERT_TRUE(pty) << pty.error();
  auto reader = pty->clone_reader();
  auto writer = pty->take_writer();
  ASSERT_TRUE(reader && writer);
  // Counts the shell's descriptors pointing at the file and at any socket; the typed line
  // echoes "files=$(" but never "files=" followed by a digit.
  const std::string line =
      "echo \"files=$(ls -l /proc/$$/fd | grep -c hx-pty-leak) "
      "sockets=$(ls -l /proc/$$/fd | grep -c socket:)\"; exit\n";
  ASSERT_TRUE(write_all(writer->get(), line.data(), line.size()));
  const std::string out = read_to_end(*reader);
  EXPECT_NE(out.find("files=0 sockets=0"), std::string::npos) << out;
  ASSERT_TRUE(pty->child().wait());

  ::close(file);
  ::close(sock);
  std::filesystem::remove(marker);
}

}  // namespace
}  // namespace hx::platform
