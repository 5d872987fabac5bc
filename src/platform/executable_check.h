#pragma once
// Checks on a new executable before we hand the process over to it: that it is a program this
// machine can run, and that it starts and answers when asked for its version.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fd.h"
#include "platform/result.h"

namespace hx::platform {

// A regular file we may execute whose ELF header names this machine's class and architecture.
Result<void> check_native_executable(const std::filesystem::path& path);

// Whether the open file starts with an ELF header naming this machine's class and architecture;
// the error reads "not a program for this machine".
Result<void> check_native_header(const Fd& file);

// Runs `program` with `args`, waits up to `timeout` and returns its standard output when it
// exits with status 0. A child still running at the deadline is killed.
Result<std::string> run_probe(const std::filesystem::path& program, const std::vector<std::string>& args,
                              std::chrono::milliseconds timeout);

}  // namespace hx::platform
