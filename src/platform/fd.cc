/*
 * Move assignment takes over the other descriptor; reset closes the held one before replacing it.
 */
#include "platform/fd.h"

#include <unistd.h>

namespace hx::platform {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace hx::platform
