#include "runner/audit.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/private_files.h"

namespace hx::runner {

std::optional<std::filesystem::path> runner_home_dir() {
  if (const char* home = std::getenv("HOME")) return std::filesystem::path(home);
  if (const char* profile = std::getenv("USERPROFILE")) return std::filesystem::path(profile);
  return std::nullopt;
}

std::optional<std::filesystem::path> runner_data_dir() {
  auto home = runner_home_dir();
  if (!home) return std::nullopt;
  auto dir = *home / ".halvanth";
  (void)hx::platform::ensure_private_dir(dir);  // a failure shows up when the file is used
  return dir;
}

std::string audit_line(const std::string& event, const std::string& task_id,
                       const std::string& detail) {
  nlohmann::json record = {{"detail", detail}, {"event", event}, {"task_id", task_id}};
  // Texts from the service are valid UTF-8; a stray invalid byte must not lose the record.
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void audit(const std::string& event, const std::string& task_id, const std::string& detail) {
  auto dir = runner_data_dir();
  if (!dir) return;
  (void)hx::platform::append_private(*dir / "agent-audit.log", audit_line(event, task_id, detail));
}

}  // namespace hx::runner
