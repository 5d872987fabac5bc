#pragma once
// Links of the application's scheme: logged (without their query and fragment, which can hold
// sign-in answers), the main window brought forward, and the URLs passed to the pages.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "platform/result.h"

namespace hx::shell {

inline constexpr std::string_view kDeepLinkAppEvent = "halvanth://deep-link";

// The URLs of a deep-link announcement, normalised; an error (and the whole announcement
// dropped) when the payload is not an array of absolute URL strings.
hx::Result<std::vector<std::string>> deep_link_urls(const nlohmann::json& payload);

// "halvanth-desktop: deep-link received: [\"halvanth://x/y\"]", each URL cut before its
// query and fragment, quotes and backslashes escaped.
std::string deep_link_log_line(const std::vector<std::string>& urls);

// Logs, brings the main window forward (shown, unminimised, focused) and emits the event.
void on_deep_link(hx::fw::AppHandle app, const std::vector<std::string>& urls);

// Setup: listens to the deep-link plug-in's announcements for the application's lifetime.
void listen_for_deep_links(hx::fw::AppHandle app);

}  // namespace hx::shell
