#pragma once
// The proxy's log target; its lines begin with "auth_proxy: ".
#include <memory>
#include <string_view>

#include <spdlog/logger.h>

namespace hx::auth_proxy {

inline constexpr std::string_view kLogTarget = "halvanth_desktop_lib::auth_proxy";

// The logger registered under the proxy's target, else a copy of the default logger under
// that name, so the lines reach whatever sinks the shell installed.
std::shared_ptr<spdlog::logger> proxy_logger();

}  // namespace hx::auth_proxy
