#include "platform/app_log.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>

namespace hx {
namespace {

// A line is the prefix and the formatted message, its arguments taken as they are (braces
// too); a line below the logger's level is not written.
TEST(AppLog, LinesArePrefixedAndKeepTheLoggersLevel) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  spdlog::logger logger("app_log_test", sink);
  logger.set_pattern("%l %v");
  logger.set_level(spdlog::level::info);

  app_log(logger, spdlog::level::warn, "window {}: {}", "main", "no {display} here");
  app_log(logger, spdlog::level::info, "already on the latest version");
  app_log(logger, spdlog::level::debug, "below the level {}", 1);
  EXPECT_EQ(out.str(),
            "warning halvanth-desktop: window main: no {display} here\n"
            "info halvanth-desktop: already on the latest version\n");
}

}  // namespace
}  // namespace hx
