#pragma once
// The update window and what a relaunch starts: plain data the flow hands to the framework.
#include <string>
#include <string_view>
#include <vector>

#include "framework/config_types.h"

namespace hx::shell {

inline constexpr std::string_view kUpdateWindowLabel = "updater";

// "updater.html?current=…&available=…" with both versions percent-encoded, so "+" and "&"
// reach the page as written.
std::string update_window_url(std::string_view current, std::string_view available);

// Label "updater", title "Halvanth update", a 460×452 view, fixed size, no minimize or
// maximize, centred.
hx::fw::WindowConfig update_window(std::string_view current, std::string_view available);

}  // namespace hx::shell
