#pragma once
// The application's one way of opening a URL with the desktop's default handler: sign-in
// addresses, the menu's links and the opener's page command all go through it.
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "platform/result.h"

namespace hx::shell {

inline constexpr std::string_view kOpenFailure = "could not open browser: ";

using OpenDone = std::function<void(hx::Result<void>)>;
// Opens a URL and calls `done` once: nothing when the desktop has accepted it, else the
// failure's text. Commands take one, so tests can hand in their own.
using UrlOpener = std::function<void(const std::string& url, OpenDone done)>;

// Hands `url` to the default handler of its scheme, naming no program, and does not wait for
// the handler itself. `done` runs on the GTK thread once the desktop has started the handler
// (nothing) or refused ("could not open browser: {reason}"). Callable from any thread.
void open_url(const std::string& url, OpenDone done);

// open_url as a UrlOpener.
UrlOpener system_url_opener();

// `opener` awaited from a coroutine on the runtime (its answer comes back to the runtime).
boost::asio::awaitable<hx::Result<void>> opened(UrlOpener opener, std::string url);

}  // namespace hx::shell
