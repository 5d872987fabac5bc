#include "runner/audit.h"

#include <atomic>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "platform/paths.h"
#include "platform/private_files.h"

namespace hx::runner {

std::optional<std::filesystem::path> runner_home_dir() { return hx::platform::environment_home(); }

std::optional<std::filesystem::path> runner_data_dir() {
  auto home = runner_home_dir();
  if (!home) return std::nullopt;
  auto dir = *home / ".halvanth";
  (void)hx::platform::ensure_private_dir(dir);  // a failure shows up when the file is used
  return dir;
}

std::string audit_line(const std::string& event, const std::string& task_id, const std::string& detail) {
  nlohmann::json record = {{"detail", detail}, {"event", event}, {"task_id", task_id}};
  // Texts from the service are valid UTF-8; a stray invalid byte must not lose the record.
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void audit(const std::string& event, const std::string& task_id, const std::string& detail) {
  // The caller goes on either way; a failure is logged once, not for every record, until a
  // record is written again (a full disk would otherwise flood the log).
  static std::atomic<bool> failing{false};
  auto dir = runner_data_dir();
  if (!dir) return;
  const auto file = *dir / "agent-audit.log";
  if (auto written = hx::platform::append_private(file, audit_line(event, task_id, detail)); !written) {
    if (!failing.exchange(true)) {
      spdlog::warn("runner: the audit log {} cannot be written: {}; records are dropped until it can",
                   file.string(), written.error());
    }
  } else if (failing.exchange(false)) {
    spdlog::info("runner: the audit log {} is written again", file.string());
  }
}

}  // namespace hx::runner
