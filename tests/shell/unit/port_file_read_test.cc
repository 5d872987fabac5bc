// The core's port file is read on the GTK thread at every page load: whatever stands at its
// path, the read answers at once and holds a few KiB at most.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "platform/writerless_fifo.h"
#include "shell/local_relay.h"
#include "shell/unit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class PortFileRead : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(file.parent_path()); }

  const hx::test::TempDir home;
  const fs::path file = home.path() / ".halvanth" / "code-host.port";
};

TEST_F(PortFileRead, AFifoIsNoPortAndIsNotWaitedOn) {
  const hx::test::WriterlessFifo fifo(file);
  auto pending = std::async(std::launch::async, [&] { return hx::shell::local_relay_port(home.path()); });
  EXPECT_EQ(fifo.answer(pending), std::nullopt);
}

// Trailing white space is allowed in the text, but not without end: a file past the bound is
// no port, whatever it begins with.
TEST_F(PortFileRead, AFileOverTheBoundIsNoPort) {
  struct Case {
    std::size_t spaces;
    std::optional<std::uint16_t> port;
  };
  for (const Case c : {Case{100, 4100}, Case{64 << 10, std::nullopt}}) {
    SCOPED_TRACE(c.spaces);
    std::ofstream(file, std::ios::trunc) << "4100" << std::string(c.spaces, ' ');
    EXPECT_EQ(hx::shell::local_relay_port(home.path()), c.port);
  }
}

}  // namespace
