#pragma once
// The connector sign-in window: a window of its own on the sign-in address, watched until a
// navigation reaches the service's callback, whose URL goes to the pages instead of loading.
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

// Opens the sign-in window on `url`, replacing an open one. "bad url: {reason}" leaves every
// window as it was.
hx::Result<void> cmd_open_oauth_window(hx::fw::AppHandle app, const std::string& url);

// The window's navigation hook: false (the navigation cancelled) for the callback, after the
// event has gone out and the window's close has been started.
bool on_oauth_navigation(hx::fw::AppHandle app, const std::string& url);

}  // namespace hx::shell
