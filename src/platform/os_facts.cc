/*
 * Reads the kernel release and machine name from uname, and turns the first set locale variable
 * into a BCP 47 tag by cutting the codeset and modifier and changing "_" to "-".
 */
#include "platform/os_facts.h"

#include <sys/utsname.h>

#include <cstdlib>

namespace hx::platform {

std::string os_version() {
  utsname name{};
  if (uname(&name) != 0) return {};
  return name.release;
}

std::string os_arch() {
  utsname name{};
  if (uname(&name) != 0) return {};
  return name.machine;
}

std::optional<std::string> bcp47_from_posix(std::string_view name) {
  // language[_territory][.codeset][@modifier]
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  std::string tag(name);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

std::optional<std::string> user_locale() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    // The first non-empty variable decides even when it maps to none: with LC_ALL=C and LANG=de_DE
    // the result is none.
    if (value != nullptr && *value != '\0') return bcp47_from_posix(value);
  }
  return std::nullopt;
}

}  // namespace hx::platform
