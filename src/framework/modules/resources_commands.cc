// The resources module: a page drops what it holds by resource id (open files, images, menu
// items, tray icons, watches). The object goes when the last command using it is done.
#include <fmt/format.h>

#include "framework/modules/modules.h"

namespace hx::fw::detail {

const CommandTable& resources_commands() {
  static const CommandTable table(
      {
          {.name = "close",
           .args = {{"rid", ArgKind::Integer}},
           .body = [](const CallContext& call) -> Answer {
             const long long rid = call.args.integer("rid");
             if (!core_of(call).resources.close(rid))
               return hx::fail(fmt::format("no open resource {}", rid));
             return nullptr;
           }},
      },
      module_refusals());
  return table;
}

}  // namespace hx::fw::detail
