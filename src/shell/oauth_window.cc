#include "shell/oauth_window.h"

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "shell/web_url.h"

namespace hx::shell {

bool is_oauth_callback(std::string_view url) {
  return url.find(kOAuthCallbackMarker) != std::string_view::npos;
}

hx::Result<void> cmd_open_oauth_window(hx::fw::AppHandle app, const std::string& url) {
  auto parsed = normalise_absolute_url(url);
  if (!parsed) return hx::fail("bad url: " + parsed.error());
  hx::fw::WindowConfig window;
  window.label = kOAuthWindowLabel;
  window.title = kOAuthWindowTitle;
  window.url = std::move(*parsed);
  window.width = kOAuthWindowWidth;
  window.height = kOAuthWindowHeight;
  window.center = true;
  window.create = false;
  window.on_navigation = [app](const std::string& target) { return on_oauth_navigation(app, target); };
  if (auto opened = app.replace_window(window); !opened) {
    return hx::fail("failed to open sign-in window: " + opened.error());
  }
  return {};
}

bool on_oauth_navigation(hx::fw::AppHandle app, const std::string& url) {
  if (!is_oauth_callback(url)) return true;
  app.emit(std::string(kOAuthRedirectEvent), nlohmann::json(url));
  // Detached on the runtime; the close itself is carried to the GTK thread.
  boost::asio::post(app.executor(), [app] { app.close(std::string(kOAuthWindowLabel)); });
  return false;
}

}  // namespace hx::shell
