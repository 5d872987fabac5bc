/*
 * Returns the sidecar's logger, reusing a registered one or cloning the default logger.
 */
#include "core_sidecar/log.h"

#include <spdlog/spdlog.h>

namespace hx::sidecar {

std::shared_ptr<spdlog::logger> sidecar_logger() {
  if (auto registered = spdlog::get(std::string(kLogTarget))) return registered;
  return spdlog::default_logger()->clone(std::string(kLogTarget));
}

}  // namespace hx::sidecar
