#include "framework/drag_drop.h"

#include <gtest/gtest.h>

namespace hx::fw {
namespace {

TEST(DragDrop, FileUrisBecomeLocalPaths) {
  EXPECT_EQ(file_paths_from_uris({"file:///tmp/a%20b.txt", "file:///home/u/%C3%A9.png",
                                  "https://example.test/x", "file://remotehost/x", "garbage",
                                  "file:///root/plain", "file:///media/usb/caf%E9.txt"}),
            (std::vector<std::string>{"/tmp/a b.txt", "/home/u/\xC3\xA9.png", "/root/plain"}));
  EXPECT_TRUE(file_paths_from_uris({}).empty());
}

}  // namespace
}  // namespace hx::fw
