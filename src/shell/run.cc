#include "shell/run.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "auth_proxy/auth_proxy.h"
#include "config/generated_context.h"
#include "framework/plugins.h"
#include "shell/app_folders.h"
#include "shell/url_opener.h"
#include "halvanth/build_settings.h"
#include "shell/command_registry.h"
#include "shell/logging.h"
#include "shell/managed_states.h"
#include "shell/page_load_hook.h"
#include "shell/setup.h"
#include "shell/subsystem_hooks.h"
#include "shell/usage.h"
#include "platform/app_log.h"
#include "platform/descriptor_limit.h"
#include "platform/freed_memory.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/sized_thread.h"
#include "shell/plugin_commands.h"

namespace hx::shell {
namespace {

// The configuration is built on a thread of its own with a generous stack, as its
// construction is one large routine.
constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;
constexpr int kConfigFailureStatus = 101;

[[noreturn]] void die(const std::string& message, int status = EXIT_FAILURE) {
  std::fputs((message + "\n").c_str(), stderr);
  std::exit(status);
}

}  // namespace

int run(int argc, char** argv) {
  // Before anything starts: without a display only a launch that hands its arguments to the
  // running copy goes on.
  if (hx::fw::check_display(std::string(hx::settings::kAppId), argc > 0 ? argv[0] : "") ==
      hx::fw::DisplayCheck::Unavailable) {
    die(no_display_line(hx::platform::utf8_env("DISPLAY"), hx::platform::utf8_env("WAYLAND_DISPLAY")));
  }
  // Before anything writes into them, the log included.
  const auto folders_left = close_app_folders(hx::settings::kAppId);
  // Before the proxy starts, so its start lines are recorded.
  install_logging(hx::platform::log_dir(hx::settings::kAppId), hx::settings::kProductName);
  for (const auto& folder : folders_left) log_folder_left(folder);
  // Before the proxy accepts: connections others hold open must not use up the descriptors that
  // GLib and the web view need.
  if (auto raised = hx::platform::raise_descriptor_limit(); !raised) {
    hx::app_log(spdlog::level::warn, "{}", raised.error());
  }
  // Before the proxy holds its first body: a large block freed goes back to the system, so
  // uploads and answers that passed through leave the process no larger.
  if (auto mapped = hx::platform::map_large_allocations(); !mapped) {
    hx::app_log(spdlog::level::warn, "{}", mapped.error());
  }
  hx::auth_proxy::start_auth_proxy();

  hx::fw::Builder builder;
  builder.arguments(std::vector<std::string>(argv, argv + argc));
  builder.on_page_load(&on_page_load);
  for (auto plugin :
       {hx::fw::plugins::log(), hx::fw::plugins::shell(), hx::fw::plugins::opener(), hx::fw::plugins::fs(),
        hx::fw::plugins::os(), hx::fw::plugins::process(), hx::fw::plugins::notification(),
        hx::fw::plugins::deep_link(), updater_plugin(), hx::fw::plugins::dialog()}) {
    builder.plugin(std::move(plugin));
  }
  manage_states(builder);
  builder.setup(&setup_app);
  builder.invoke_handler(&dispatch_command);
  builder.url_opener(hx::shell::system_url_opener());

  std::optional<hx::Result<hx::fw::AppConfig>> config;
  if (auto started = hx::platform::run_on_sized_thread(
          kConfigThreadStack, "hx-config", [&config] { config = hx::config::generated_context(); });
      !started) {
    die("unable to create thread with 8MiB stack: " + started.error());
  }
  if (!config || !*config) {
    die(fmt::format("the generated context failed during creation: {}",
                    config ? (*config).error() : std::string("no result")),
        kConfigFailureStatus);
  }

  auto app = builder.build(std::move(**config));
  if (!app) die("error while building the application: " + app.error());
  return app->run([](hx::fw::AppHandle handle, hx::fw::RunEvent event) { shutdown_sidecars(handle, event); });
}

}  // namespace hx::shell
