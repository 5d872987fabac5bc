#pragma once
// The update flow's log target; its lines begin with "halvanth-desktop: ".
#include <memory>
#include <string_view>

#include <spdlog/logger.h>

namespace hx::updater {

inline constexpr std::string_view kLogTarget = "halvanth_desktop_lib::updater_ui";

// The logger registered under the target, else a copy of the default logger under that name.
std::shared_ptr<spdlog::logger> updater_logger();

}  // namespace hx::updater
