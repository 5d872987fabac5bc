// The application module: identity facts of the running app.
#include <fmt/format.h>

#include "framework/modules/modules.h"

namespace hx::fw::detail {

std::string not_supported(std::string_view command) {
  return fmt::format("not supported on Linux: {}", command);
}

bool handle_app(Core& core, WindowEntry&, std::string_view command, const Call&,
                const Reply& reply) {
  const auto& identity = core.config.identity;
  if (command == "version") {
    reply.resolve(identity.version);
  } else if (command == "name") {
    reply.resolve(identity.name);
  } else if (command == "identifier") {
    reply.resolve(identity.identifier);
  } else if (command == "fw_version") {
    reply.resolve(std::string(kFrameworkVersion));
  } else if (command == "supports_multiple_windows") {
    reply.resolve(true);
  } else if (command == "bundle_type") {
    // Installed from the Debian package the executable lives under /usr; a build tree or
    // an unpacked folder is no bundle.
    const bool packaged = core.executable.string().starts_with("/usr/");
    reply.resolve(packaged ? nlohmann::json("deb") : nlohmann::json(nullptr));
  } else if (command == "register_listener" || command == "remove_listener") {
    // Application-wide listeners carry mobile platform events (back button and the like),
    // of which a Linux desktop has none.
    reply.reject(not_supported(command));
  } else {
    return false;
  }
  return true;
}

}  // namespace hx::fw::detail
