#pragma once
// The proxy's log target; its lines begin with "auth_proxy: ".
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace hx::auth_proxy {

inline constexpr std::string_view kLogTarget = "halvanth_desktop_lib::auth_proxy";

// The logger registered under the proxy's target, else a copy of the default logger under
// that name, so the lines reach whatever sinks the shell installed.
std::shared_ptr<spdlog::logger> proxy_logger();

// What a failure was, in words that name nothing of a request: an exception's own text may
// carry its target or the secret, so only its kind is told.
std::string failure_text(const std::exception_ptr& failure);

// The one line for a page connection that an exception ended.
void log_connection_failure(const std::exception_ptr& failure);

// The one line for an exception that unwound the accept loop.
void log_accept_loop_failure(const std::exception_ptr& failure);

}  // namespace hx::auth_proxy
