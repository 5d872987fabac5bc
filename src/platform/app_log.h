#pragma once
// The application's own log lines begin with its program name, so they can be found among the
// lines of the libraries and modules that share the log. The prefix is written here only.
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace hx {

inline constexpr std::string_view kAppLogPrefix = "halvanth-desktop: ";

// Logs the prefix and then the formatted message at `level` through `logger`.
template <class... Args>
void app_log(spdlog::logger& logger, spdlog::level::level_enum level, fmt::format_string<Args...> format,
             Args&&... args) {
  if (!logger.should_log(level)) return;
  logger.log(level, "{}{}", kAppLogPrefix, fmt::format(format, std::forward<Args>(args)...));
}

// The same through the default logger.
template <class... Args>
void app_log(spdlog::level::level_enum level, fmt::format_string<Args...> format, Args&&... args) {
  app_log(*spdlog::default_logger_raw(), level, format, std::forward<Args>(args)...);
}

}  // namespace hx
