/*
 * Builds the core's port file path from the home folder without touching the filesystem.
 */
#include "core_sidecar/port_file.h"

namespace hx::sidecar {

std::optional<std::filesystem::path> code_host_port_file(const std::optional<std::filesystem::path>& home) {
  // An empty home path counts as unknown, like no home.
  if (!home || home->empty()) return std::nullopt;
  return *home / kHalvanthFolder / kPortFileName;
}

}  // namespace hx::sidecar
