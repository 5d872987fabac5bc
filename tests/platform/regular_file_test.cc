#include "platform/regular_file.h"

#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;

class RegularFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("hx-regular-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(RegularFile, ReadsFilesWhole) {
  std::string bytes;
  for (int round = 0; round < 600; ++round) {
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  }
  std::ofstream(dir_ / "bin", std::ios::binary) << bytes;  // more than one read chunk
  std::ofstream(dir_ / "empty", std::ios::binary);
  EXPECT_EQ(hx::platform::read_regular_file((dir_ / "bin").string()), bytes);
  EXPECT_EQ(hx::platform::read_regular_file((dir_ / "empty").string()), "");
  fs::create_symlink(dir_ / "bin", dir_ / "link");
  EXPECT_EQ(hx::platform::read_regular_file((dir_ / "link").string()), bytes);
}

// None of these may block the reader or feed it without end; each answers at once.
TEST_F(RegularFile, AnythingButARegularFileIsRefused) {
  const auto fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto socket_path = dir_ / "sock";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  fs::create_symlink(fifo, dir_ / "fifo-link");
  for (const fs::path& path : {fifo, dir_ / "fifo-link", socket_path, dir_, fs::path("/dev/zero"),
                               fs::path("/dev/null"), fs::path("/dev/tty")}) {
    SCOPED_TRACE(path.string());
    const auto result = hx::platform::read_regular_file(path.string());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "not a regular file");
  }
  ::close(sock);
  const auto missing = hx::platform::read_regular_file((dir_ / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
