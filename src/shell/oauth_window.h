#pragma once
// The connector sign-in window: a window of its own on the sign-in address, watched until its
// main frame reaches the service's callback, whose URL goes to the pages instead of loading.
#include <functional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "platform/result.h"

namespace hx::shell {

inline constexpr std::string_view kOAuthWindowLabel = "mcp-oauth";
inline constexpr std::string_view kOAuthWindowTitle = "Sign in";
inline constexpr double kOAuthWindowWidth = 520;
inline constexpr double kOAuthWindowHeight = 720;
inline constexpr std::string_view kOAuthCallbackMarker = "/mcp-oauth-callback";
inline constexpr std::string_view kOAuthRedirectEvent = "mcp-oauth-redirect";

// A plain, case-sensitive substring test of the whole URL text, query and fragment included.
bool is_oauth_callback(std::string_view url);

// Opens the sign-in window on `url` (http and https only), replacing an open one, and calls
// `done` once the window is built, or with the refusal: "bad url: {reason}" leaves every
// window as it was.
void cmd_open_oauth_window(hx::fw::AppHandle app, const std::string& url,
                           std::function<void(hx::Result<void>)> done);

// The window's main frame was stopped at `url` before requesting it: for the callback, the
// event goes out and the window's close is started.
void on_oauth_callback(hx::fw::AppHandle app, const std::string& url);

}  // namespace hx::shell
