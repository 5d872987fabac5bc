#pragma once
// The runner's audit log: ~/.halvanth/agent-audit.log, one compact JSON object
// {"detail","event","task_id"} per line. Writing never fails towards the caller.
#include <filesystem>
#include <optional>
#include <string>

namespace hx::runner {

// HOME, else USERPROFILE, unchanged; none when neither is set (platform::environment_home).
std::optional<std::filesystem::path> runner_home_dir();
// home/.halvanth, created (mode 0700) when missing; none without a home folder.
std::optional<std::filesystem::path> runner_data_dir();

// A blocking append of one record; call it in place.
void audit(const std::string& event, const std::string& task_id, const std::string& detail);
// The record's line, with its line feed.
std::string audit_line(const std::string& event, const std::string& task_id, const std::string& detail);

}  // namespace hx::runner
