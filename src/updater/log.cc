/*
 * Finds the logger registered under kLogTarget, or clones the default logger under that name.
 */
#include "updater/log.h"

#include <spdlog/spdlog.h>

namespace hx::updater {

std::shared_ptr<spdlog::logger> updater_logger() {
  if (auto registered = spdlog::get(std::string(kLogTarget))) return registered;
  return spdlog::default_logger()->clone(std::string(kLogTarget));
}

}  // namespace hx::updater
