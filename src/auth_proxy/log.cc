#include "auth_proxy/log.h"

#include <spdlog/spdlog.h>

namespace hx::auth_proxy {

std::shared_ptr<spdlog::logger> proxy_logger() {
  if (auto registered = spdlog::get(std::string(kLogTarget))) return registered;
  // Cloned per call rather than registered once: the proxy logs only a handful of lines, and
  // a fresh copy always follows the sinks the shell installed last.
  return spdlog::default_logger()->clone(std::string(kLogTarget));
}

}  // namespace hx::auth_proxy
