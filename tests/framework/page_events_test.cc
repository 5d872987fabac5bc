// Events a page sends go to pages only: a native listener (the shell's deep-link handler is
// one) hears the application's own events, never a page's emit of the same name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/module_core.h"
#include "framework/modules/modules.h"

namespace hx::fw::detail {
namespace {

TEST(PageEvents, APageEmitNeverReachesANativeListener) {
  hx::fw::testing::ModuleCore module;
  const auto app = module.core().handle();
  std::vector<nlohmann::json> heard;
  app.listen(std::string(kDeepLinkEvent), [&](const nlohmann::json& payload) { heard.push_back(payload); });

  const nlohmann::json links = {"halvanth://from-a-page"};
  const std::vector<std::pair<std::string, nlohmann::json>> calls = {
      {"emit", {{"event", kDeepLinkEvent}, {"payload", links}}},
      {"emit_to", {{"target", "main"}, {"event", kDeepLinkEvent}, {"payload", links}}},
  };
  for (const auto& [command, args] : calls) {
    SCOPED_TRACE(command);
    const auto answer = module.call(event_commands(), command, args).get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(heard.empty());
  }

  // The application's own emit still reaches it.
  app.emit(std::string(kDeepLinkEvent), {"halvanth://launched"});
  EXPECT_EQ(heard, std::vector<nlohmann::json>{nlohmann::json{"halvanth://launched"}});
}

}  // namespace
}  // namespace hx::fw::detail
