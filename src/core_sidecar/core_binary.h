#pragma once
// Finding the product's core executable and asking it whether a user is signed in.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"

namespace hx::sidecar {

// The core's file name, both under the resource folder's "binaries" and on PATH.
inline constexpr const char* kCoreName = "halvanth";
inline constexpr const char* kBinariesFolder = "binaries";

// Where the sidecar looks for things; the shell fills it from the application
// handle, tests from temporary folders.
struct SidecarPaths {
  std::optional<std::filesystem::path> resource_dir;  // beside our executable
  std::optional<std::filesystem::path> home_dir;      // holds .halvanth/
};

// resource_dir/binaries/halvanth, then every absolute entry of `path_var`
// (split on ":") joined with "halvanth"; the first that exists as any kind of
// entry wins. Empty and relative entries are skipped: they would mean the
// current folder. `path_var` none means PATH is not set.
std::optional<std::filesystem::path> find_core_binary(
    const std::optional<std::filesystem::path>& resource_dir, const std::optional<std::string>& path_var);

// The same with our own PATH.
std::optional<std::filesystem::path> find_core_binary(const SidecarPaths& paths);

// Starts the core with `args`, our working folder and environment, its
// standard input as `input` and its output and error as `output`. The error
// is the system's text of the failure. A core that shares one of our streams
// (our terminal, when we were started from one) stays in our process group so
// that reading it does not stop it; the others lead a group of their own. The
// child is reaped as soon as it ends, so a recorded child that nobody asks
// after is no zombie; its handle keeps the status.
Result<platform::Child> start_core(const std::filesystem::path& core, std::vector<std::string> args,
                                   platform::Stdio input = platform::Stdio::null,
                                   platform::Stdio output = platform::Stdio::null);

// Runs `core whoami` (output to /dev/null) and waits: true exactly when it
// started and exited with code 0.
bool core_signed_in(const std::filesystem::path& core);

}  // namespace hx::sidecar
