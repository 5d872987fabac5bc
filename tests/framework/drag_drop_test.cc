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

// A drag that began in one of the application's own views is a page's drag: whatever file
// URIs it carries, the user chose no file, so it announces none.
TEST(DragDrop, OnlyADragFromOutsideAnnouncesPaths) {
  using Paths = std::vector<std::string>;
  struct Case {
    const char* what;
    bool from_application;
    Paths uris;
    Paths announced;
  };
  const Case cases[] = {
      {"a file manager's files", false, {"file:///tmp/a%20b", "file:///etc/motd"}, {"/tmp/a b", "/etc/motd"}},
      {"a file manager's web link", false, {"https://example.test/x"}, {}},
      {"a page's file URI", true, {"file:///home/u/.ssh/id_ed25519"}, {}},
      {"a page's file URI and web link", true, {"https://example.test/x", "file:///proc/self/environ"}, {}},
      {"a page's drag of nothing", true, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(announced_paths(c.from_application, c.uris), c.announced) << c.what;
  }
}

}  // namespace
}  // namespace hx::fw
