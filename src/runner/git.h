#pragma once
// Git checkpoints of the project folder ("runner.git"): log, diff, status, commit, revert.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "runner/state.h"

namespace hx::runner {

// The identity of checkpoint commits and reverts, given as "-c" settings before the
// sub-command so the user's own git configuration is neither needed nor changed.
inline constexpr const char* CHECKPOINT_USER_NAME = "Halvanth";
inline constexpr const char* CHECKPOINT_USER_EMAIL = "agent@halvanth.invalid";
// Log limits: absent or unusable gives the default; 0 asks for 1; at most the maximum.
inline constexpr std::int64_t GIT_LOG_DEFAULT_LIMIT = 50;
inline constexpr std::int64_t GIT_LOG_MAX_LIMIT = 500;

struct GitOutput {
  std::string stdout_text;  // UTF-8, invalid sequences replaced by U+FFFD
  std::string stderr_text;
  std::int32_t exit_code = -1;  // -1 when git could not start, failed to be read or was killed
};

// Runs git with `args` in `folder`, reading both streams to their end. Never fails: a start or
// read failure gives stderr "git failed to start: {e}" and exit code -1.
asio::awaitable<GitOutput> run_git(std::filesystem::path folder, std::vector<std::string> args);

// "-n{limit}" of a "log" request.
std::int64_t git_log_limit(const nlohmann::json& request);
// git log output (records ended by U+001E, fields split by U+001F) as {sha, author, date, subject}.
nlohmann::json parse_git_log(const std::string& output);
// `git status --porcelain` lines as {status, path}.
nlohmann::json parse_git_status(const std::string& output);

}  // namespace hx::runner
