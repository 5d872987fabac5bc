// Identity, the main window's definition and the plug-in settings.
#include <gtest/gtest.h>

#include "config/app_identity.h"
#include "config/generated_context.h"
#include "config/main_window.h"
#include "config/plugin_settings.h"
#include "halvanth/build_settings.h"

namespace {

TEST(Identity, NameVersionAndIdentifier) {
  const auto identity = hx::config::app_identity();
  EXPECT_EQ(identity.name, "Halvanth");
  EXPECT_EQ(identity.version, "0.3.53");
  EXPECT_EQ(identity.identifier, hx::settings::kAppId);
}

TEST(MainWindow, Definition) {
  const auto window = hx::config::main_window();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Halvanth");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.width, 1280);
  EXPECT_EQ(window.height, 800);
  EXPECT_EQ(window.min_width, 800);
  EXPECT_EQ(window.min_height, 600);
  EXPECT_FALSE(window.max_width);
  EXPECT_FALSE(window.max_height);
  EXPECT_TRUE(window.center);
  EXPECT_TRUE(window.resizable);
  EXPECT_TRUE(window.visible);
  EXPECT_TRUE(window.create);
  EXPECT_TRUE(window.drag_drop_enabled);
  EXPECT_EQ(window.background, (hx::fw::Rgba{250, 249, 245, 255}));
}

TEST(PluginSettings, DeepLinkSchemeAndUpdateEndpoints) {
  const auto settings = hx::config::plugin_settings();
  EXPECT_EQ(settings["deep-link"]["desktop"]["schemes"], nlohmann::json({"halvanth"}));
  const auto& endpoints = settings["updater"]["endpoints"];
  ASSERT_EQ(endpoints.size(), 3u);
  EXPECT_TRUE(endpoints[0].get<std::string>().ends_with("/releases/macos/update.json"));
  EXPECT_TRUE(endpoints[1].get<std::string>().ends_with("/releases/linux/update.json"));
  EXPECT_TRUE(endpoints[2].get<std::string>().ends_with("/releases/windows/update.json"));
  for (const auto& endpoint : endpoints) {
    EXPECT_TRUE(endpoint.get<std::string>().starts_with(hx::settings::kUpdateEndpointBase));
    EXPECT_EQ(endpoint.get<std::string>().find("//releases"), std::string::npos);
  }
  EXPECT_EQ(settings["updater"]["pubkey"], hx::settings::kUpdatePubkey);
}

TEST(GeneratedContext, AssemblesIdentityWindowsAccessAssetsAndIcon) {
  const auto config = hx::config::generated_context();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->identity.name, "Halvanth");
  ASSERT_EQ(config->windows.size(), 1u);
  EXPECT_EQ(config->windows[0].label, "main");
  EXPECT_EQ(config->access.allowed.size(), 176u);
  EXPECT_EQ(config->access.service_domain, hx::settings::kServiceDomain);
  ASSERT_TRUE(config->assets);
  EXPECT_TRUE(config->assets("/index.html"));
  EXPECT_FALSE(config->assets("/missing.html"));
  EXPECT_FALSE(config->default_icon_png.empty());
}

}  // namespace
