// The OS-facts module. The host name has no key, so it is not answered here either.
#include "framework/modules/modules.h"
#include "platform/os_facts.h"

namespace hx::fw::detail {

// Built once, on the first call, and shared after that; platform, os_type, family and
// exe_extension answer fixed texts, while version and arch are read from the platform layer on
// every call.
const CommandTable& os_commands() {
  static const CommandTable table(
      {
          {.name = "platform", .body = [](const CallContext&) -> Answer { return "linux"; }},
          {.name = "os_type", .body = [](const CallContext&) -> Answer { return "linux"; }},
          {.name = "family", .body = [](const CallContext&) -> Answer { return "unix"; }},
          {.name = "version",
           .body = [](const CallContext&) -> Answer { return hx::platform::os_version(); }},
          {.name = "arch", .body = [](const CallContext&) -> Answer { return hx::platform::os_arch(); }},
          {.name = "exe_extension", .body = [](const CallContext&) -> Answer { return ""; }},
          {.name = "locale",
           .body = [](const CallContext&) -> Answer {
             // When the platform layer finds no user locale the answer is null rather than a text,
             // so a page can tell an unknown locale from any locale name.
             const auto locale = hx::platform::user_locale();
             return locale ? nlohmann::json(*locale) : nlohmann::json(nullptr);
           }},
      },
      module_refusals());
  return table;
}

}  // namespace hx::fw::detail
