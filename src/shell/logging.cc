#include "shell/logging.h"

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace hx::shell {
namespace {

constexpr const char* kLinePattern = "[%Y-%m-%d][%H:%M:%S][%n][%l] %v";

spdlog::sink_ptr file_sink(const std::filesystem::path& dir, std::string_view name) {
  try {
    return std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        (dir / (std::string(name) + ".log")).string(), kLogFileMaxBytes, kLogFilesKept);
  } catch (const spdlog::spdlog_ex&) {
    return nullptr;  // an unwritable folder leaves standard output as the only record
  }
}

}  // namespace

void install_logging(const std::optional<std::filesystem::path>& log_dir, std::string_view default_name) {
  const auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  std::vector<spdlog::sink_ptr> sinks{out};
  std::error_code ec;
  if (log_dir && (std::filesystem::create_directories(*log_dir, ec), !ec)) {
    for (const auto name : {default_name, kProgramLogFile}) {
      if (auto sink = file_sink(*log_dir, name)) sinks.push_back(std::move(sink));
    }
  }
  sinks.push_back(out);

  for (const auto target : kLogTargets) {
    const std::string name(target);
    spdlog::drop(name);
    auto logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
    logger->set_level(spdlog::level::info);
    logger->set_pattern(kLinePattern);
    logger->flush_on(spdlog::level::info);
    spdlog::register_logger(logger);
    if (target == kShellLogTarget) spdlog::set_default_logger(logger);
  }
}

}  // namespace hx::shell
