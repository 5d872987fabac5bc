/*
 * Builds the URL opener handed to page commands; how it opens is chosen at compile time from the
 * handle's type.
 */
#include "lib/url_opener.h"

#include "platform/process.h"

namespace hx::shell {
namespace {

template <class Handle>
hx::Result<void> open_url(const Handle& app, const std::string& url) {
  // A Handle with open_url uses it; otherwise gio is spawned and released, never awaited.
  if constexpr (requires { app.open_url(url); }) {
    return app.open_url(url);
  } else {
    hx::platform::SpawnOptions options;
    options.program = "gio";
    options.args = {"open", url};
    auto child = hx::platform::Child::spawn(options);
    if (!child) return hx::fail(child.error());
    child->release();
    return {};
  }
}

}  // namespace

UrlOpener system_url_opener(hx::fw::AppHandle app) {
  return [app](const std::string& url) { return open_url(app, url); };
}

}  // namespace hx::shell
