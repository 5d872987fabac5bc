// The OS-facts module. The host name has no key, so it is not answered here either.
#include "framework/modules/modules.h"
#include "platform/os_facts.h"

namespace hx::fw::detail {

bool handle_os(Core&, WindowEntry&, std::string_view command, const Call&, const Reply& reply) {
  if (command == "platform" || command == "os_type") {
    reply.resolve("linux");
  } else if (command == "family") {
    reply.resolve("unix");
  } else if (command == "version") {
    reply.resolve(hx::platform::os_version());
  } else if (command == "arch") {
    reply.resolve(hx::platform::os_arch());
  } else if (command == "exe_extension") {
    reply.resolve("");
  } else if (command == "locale") {
    const auto locale = hx::platform::user_locale();
    reply.resolve(locale ? nlohmann::json(*locale) : nlohmann::json(nullptr));
  } else {
    return false;
  }
  return true;
}

}  // namespace hx::fw::detail
