// The application module: identity facts of the running app.
#include "framework/modules/modules.h"

namespace hx::fw::detail {

const CommandTable& app_commands() {
  static const CommandTable table(
      {
          {.name = "version",
           .body = [](const CallContext& call) -> Answer { return core_of(call).config.identity.version; }},
          {.name = "name",
           .body = [](const CallContext& call) -> Answer { return core_of(call).config.identity.name; }},
          {.name = "identifier",
           .body = [](const CallContext& call) -> Answer {
             return core_of(call).config.identity.identifier;
           }},
          {.name = "fw_version",
           .body = [](const CallContext&) -> Answer { return std::string(kFrameworkVersion); }},
          {.name = "supports_multiple_windows", .body = [](const CallContext&) -> Answer { return true; }},
          {.name = "bundle_type",
           .body = [](const CallContext& call) -> Answer {
             // Installed from the Debian package the executable lives under /usr; a build tree
             // or an unpacked folder is no bundle.
             const bool packaged = core_of(call).executable.string().starts_with("/usr/");
             return packaged ? nlohmann::json("deb") : nlohmann::json(nullptr);
           }},
          // Application-wide listeners carry mobile platform events (back button and the
          // like), of which a Linux desktop has none.
          {.name = "register_listener", .mode = Mode::NotSupported},
          {.name = "remove_listener", .mode = Mode::NotSupported},
      },
      module_refusals());
  return table;
}

}  // namespace hx::fw::detail
