/*
 * Returns an environment variable's value only when it is set and valid UTF-8, as a copy of the
 * text.
 */
#include "platform/environment.h"

#include <cstdlib>

#include "platform/utf8.h"

namespace hx::platform {

std::optional<std::string> utf8_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !hx::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace hx::platform
