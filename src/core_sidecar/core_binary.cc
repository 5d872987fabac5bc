/*
 * Finds the core executable, first under the resource folder and then along the absolute PATH
 * entries, and starts it as a child with the chosen streams and process group. core_signed_in
 * builds on start_core, running "whoami" and looking only at its exit status.
 */
#include "core_sidecar/core_binary.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "platform/process.h"

namespace hx::sidecar {
namespace {

// Any filesystem error counts as absent rather than throwing or being reported.
bool entry_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec) && !ec;
}

}  // namespace

std::optional<std::filesystem::path> find_core_binary(
    const std::optional<std::filesystem::path>& resource_dir, const std::optional<std::string>& path_var) {
  if (resource_dir && !resource_dir->empty()) {
    auto candidate = *resource_dir / kBinariesFolder / kCoreName;
    if (entry_exists(candidate)) return candidate;
  }
  if (!path_var) return std::nullopt;
  std::string_view rest = *path_var;
  // Example: "/opt/x::bin" checks /opt/x/halvanth, skips the empty entry and the relative "bin",
  // and returns none after the last entry.
  for (;;) {
    const auto colon = rest.find(':');
    const std::filesystem::path entry(rest.substr(0, colon));
    if (entry.is_absolute()) {
      auto candidate = entry / kCoreName;
      if (entry_exists(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::optional<std::filesystem::path> find_core_binary(const SidecarPaths& paths) {
  const char* path = std::getenv("PATH");
  return find_core_binary(paths.resource_dir, path ? std::optional<std::string>(path) : std::nullopt);
}

Result<platform::Child> start_core(const std::filesystem::path& core, std::vector<std::string> args,
                                   platform::Stdio input, platform::Stdio output) {
  platform::SpawnOptions options;
  options.program = core.string();
  options.args = std::move(args);
  options.stdin_mode = input;
  options.stdout_mode = output;
  options.stderr_mode = output;
  // Inheriting either stream keeps the child in our process group, so it can use our terminal
  // without being stopped.
  const bool shares_ours = input == platform::Stdio::inherit || output == platform::Stdio::inherit;
  options.group = shares_ours ? platform::ProcessGroup::ours : platform::ProcessGroup::own;
  auto child = platform::Child::spawn(options);
  // Reaping the child as soon as it ends keeps a finished child that nobody waits on from
  // lingering as a zombie.
  if (child) child->reap_on_exit();
  return child;
}

bool core_signed_in(const std::filesystem::path& core) {
  // Standard input is inherited, so this probe stays in our process group; its output and error go
  // to the null device.
  auto child = start_core(core, {"whoami"}, platform::Stdio::inherit);
  if (!child) return false;
  auto status = child->wait();
  return status && status->success();
}

}  // namespace hx::sidecar
