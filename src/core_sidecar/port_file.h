#pragma once
// Where the core executable writes the port of its local relay. The core writes
// the file; we only name it, delete a stale one before the offline host starts,
// and the shell reads the port from it.
#include <filesystem>
#include <optional>

namespace hx::sidecar {

inline constexpr const char* kHalvanthFolder = ".halvanth";
inline constexpr const char* kPortFileName = "code-host.port";

// home/.halvanth/code-host.port, or none when the home folder is unknown.
// Neither creates nor tests the path.
std::optional<std::filesystem::path> code_host_port_file(const std::optional<std::filesystem::path>& home);

}  // namespace hx::sidecar
