#include "shell/deep_links.h"

#include <spdlog/spdlog.h>

#include "config/main_window.h"
#include "platform/app_log.h"
#include "shell/web_url.h"

namespace hx::shell {

hx::Result<std::vector<std::string>> deep_link_urls(const nlohmann::json& payload) {
  if (!payload.is_array()) return hx::fail("not an array");
  std::vector<std::string> urls;
  for (const auto& element : payload) {
    if (!element.is_string()) return hx::fail("not a string: " + element.dump());
    auto url = normalise_absolute_url(element.get_ref<const std::string&>());
    if (!url) return hx::fail(url.error());
    urls.push_back(std::move(*url));
  }
  return urls;
}

std::string deep_link_log_line(const std::vector<std::string>& urls) {
  std::string line = std::string(hx::kAppLogPrefix) + "deep-link received: [";
  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (i > 0) line += ", ";
    line += '"';
    for (const char c : without_query_and_fragment(urls[i])) {
      if (c == '"' || c == '\\') line += '\\';
      line += c;
    }
    line += '"';
  }
  return line + "]";
}

void on_deep_link(hx::fw::AppHandle app, const std::vector<std::string>& urls) {
  spdlog::info("{}", deep_link_log_line(urls));
  const std::string main(hx::config::kMainWindowLabel);
  // Each call is carried out on its own; a missing window makes them no-ops.
  app.show(main);
  app.unminimize(main);
  app.set_focus(main);
  app.emit(std::string(kDeepLinkAppEvent), nlohmann::json(urls));
}

void listen_for_deep_links(hx::fw::AppHandle app) {
  app.listen(std::string(hx::fw::kDeepLinkEvent), [app](const nlohmann::json& payload) {
    if (auto urls = deep_link_urls(payload)) on_deep_link(app, *urls);
  });
}

}  // namespace hx::shell
