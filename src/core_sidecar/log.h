#pragma once
// The sidecar's log target; its lines begin with "core_sidecar: ".
#include <memory>
#include <string_view>

#include <spdlog/logger.h>

namespace hx::sidecar {

inline constexpr std::string_view kLogTarget = "halvanth_desktop_lib::core_sidecar";

// The logger registered under the sidecar's target, else a copy of the default
// logger under that name, so the lines reach the sinks the shell installed.
std::shared_ptr<spdlog::logger> sidecar_logger();

}  // namespace hx::sidecar
