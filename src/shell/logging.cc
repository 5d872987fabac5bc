#include "shell/logging.h"

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "platform/private_files.h"
#include "shell/app_folders.h"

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
  std::optional<FolderLeft> left;
  if (log_dir) {
    // Made open to no other account before the first line is written. A folder left as it is
    // (a link, say) still takes the files, at the path it always had.
    const auto closed = hx::platform::make_folder_private(*log_dir, hx::platform::Missing::create);
    if (!closed) left = FolderLeft{*log_dir, closed.error()};
    std::error_code ec;
    if (closed || std::filesystem::is_directory(*log_dir, ec)) {
      for (const auto name : {default_name, kProgramLogFile}) {
        if (auto sink = file_sink(*log_dir, name)) sinks.push_back(std::move(sink));
      }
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
  if (left) log_folder_left(*left);
}

}  // namespace hx::shell
