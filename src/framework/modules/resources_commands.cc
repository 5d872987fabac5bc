// The resources module: a page drops what it holds by resource id (open files, images, menu
// items, tray icons, watches). The object goes when the last command using it is done.
#include <fmt/format.h>

#include "framework/modules/args.h"
#include "framework/modules/modules.h"

namespace hx::fw::detail {

bool handle_resources(Core& core, WindowEntry&, std::string_view command, const Call& call,
                      const Reply& reply) {
  if (command != "close") return false;
  auto rid = int_arg(call, "rid", reply);
  if (!rid) return true;
  if (!core.resources.close(*rid)) {
    reply.reject(fmt::format("no open resource {}", *rid));
    return true;
  }
  reply.resolve(nullptr);
  return true;
}

}  // namespace hx::fw::detail
