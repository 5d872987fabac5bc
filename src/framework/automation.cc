/*
 * Enables WebKit automation on the core's web context and answers a session's requests for
 * browsing contexts. When a session starts, the application's name and version are reported to it
 * and on_create_web_view is attached. The first request is given an existing window, preferring
 * the one labelled "main". Later requests get new blank windows labelled by a counter. The process
 * also asks to end when its parent does.
 */
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "framework/core.h"
#include "platform/app_log.h"
#include "platform/signals.h"

namespace hx::fw::detail {
namespace {

constexpr std::string_view kAutomationWindowPrefix = "automation-";

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto& core = *static_cast<Core*>(data);
  // The session's first browsing context is the window the application opened itself.
  if (core.automation_views++ == 0 && !core.windows.empty()) {
    auto* main = core.windows.begin()->second.get();
    for (auto& [label, entry] : core.windows) {
      if (label == "main") main = entry.get();
    }
    return main->view;
  }
  WindowConfig config;
  config.label = fmt::format("{}{}", kAutomationWindowPrefix, core.automation_views);
  config.title = core.config.identity.name;
  config.url = "about:blank";
  if (auto created = create_window(core, config); !created) {
    hx::app_log(spdlog::level::warn, "automation window: {}", created.error());
    return nullptr;
  }
  return core.find(config.label)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& core = *static_cast<Core*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, core.config.identity.name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  char dot = 0;
  std::istringstream version(core.config.identity.version);
  // A version "1.4.2" reads as 1, 4 and 2, with each dot consumed into dot. Parsing stops at the
  // first mismatch, and the parts after it stay zero.
  version >> major >> dot >> minor >> dot >> micro;
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), &core);
}

}  // namespace

void enable_automation(Core& core) {
  ensure_context(core);
  webkit_web_context_set_automation_allowed(core.context, TRUE);
  g_signal_connect(core.context, "automation-started", G_CALLBACK(on_automation_started), &core);
  // The driver that started us may die without closing its session: go with it.
  if (auto done = hx::platform::terminate_with_parent(); !done) {
    hx::app_log(spdlog::level::warn, "{}", done.error());
  }
}

}  // namespace hx::fw::detail
