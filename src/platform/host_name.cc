/*
 * Copies the host name into a zeroed buffer one byte larger than the size passed, so it always
 * ends in NUL.
 */
#include "platform/host_name.h"

#include <limits.h>
#include <unistd.h>

namespace hx::platform {

std::optional<std::string> host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  return std::string(buf);
}

}  // namespace hx::platform
