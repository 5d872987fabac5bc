#include "shell/oauth_window.h"

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "framework/content_rules.h"
#include "shell/web_url.h"

namespace hx::shell {

bool is_oauth_callback(std::string_view url) {
  return url.find(kOAuthCallbackMarker) != std::string_view::npos;
}

void cmd_open_oauth_window(hx::fw::AppHandle app, const std::string& url,
                           std::function<void(hx::Result<void>)> done) {
  auto parsed = normalise_absolute_url(url);
  if (!parsed) return done(hx::fail("bad url: " + parsed.error()));
  // The parsed text's scheme is in lower case.
  const std::string scheme = parsed->substr(0, parsed->find(':'));
  if (scheme != "http" && scheme != "https") return done(hx::fail("bad url: unsupported scheme " + scheme));
  hx::fw::WindowConfig window;
  window.label = kOAuthWindowLabel;
  window.title = kOAuthWindowTitle;
  window.url = std::move(*parsed);
  window.width = kOAuthWindowWidth;
  window.height = kOAuthWindowHeight;
  window.center = true;
  window.create = false;
  // Only the window's own page ends the sign-in: a frame inside it (an ad, a widget) that
  // loads the callback is an ordinary frame. The page's callback is never requested.
  window.blocked_main_frame_urls = {hx::fw::literal_url_filter(kOAuthCallbackMarker)};
  window.on_blocked_load = [app](const std::string& target) { on_oauth_callback(app, target); };
  auto opening = app.replace_window(window, [done](hx::Result<void> built) {
    if (!built) return done(hx::fail("failed to open sign-in window: " + built.error()));
    done({});
  });
  if (!opening) done(hx::fail("failed to open sign-in window: " + opening.error()));
}

void on_oauth_callback(hx::fw::AppHandle app, const std::string& url) {
  if (!is_oauth_callback(url)) return;
  app.emit(std::string(kOAuthRedirectEvent), nlohmann::json(url));
  // Detached on the runtime; the close itself is carried to the GTK thread.
  boost::asio::post(app.executor(), [app] { app.close(std::string(kOAuthWindowLabel)); });
}

}  // namespace hx::shell
