#include "platform/ip_address.h"

#include <arpa/inet.h>

#include <string>

namespace hx::platform {

bool is_ip_address(std::string_view host) {
  // The parser reads a C string: a NUL inside would cut the text short.
  if (host.find('\0') != std::string_view::npos) return false;
  const std::string text(host);
  unsigned char address[16];
  return ::inet_pton(AF_INET, text.c_str(), address) == 1 ||
         ::inet_pton(AF_INET6, text.c_str(), address) == 1;
}

}  // namespace hx::platform
