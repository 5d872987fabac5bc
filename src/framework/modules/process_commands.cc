// The process module: the page may end or restart the app, through the same exit request
// as closing the last window, so the sidecar's children are stopped first.
#include "framework/modules/modules.h"

namespace hx::fw::detail {

const CommandTable& process_commands() {
  static const CommandTable table(
      {
          {.name = "exit",
           .args = {{"code", ArgKind::Integer, nlohmann::json(0)}},
           .body = [](const CallContext& call) -> Answer {
             Core& core = core_of(call);
             core.post_main(
                 [self = core.shared_from_this(), status = static_cast<int>(call.args.integer("code"))] {
                   self->exit_status = status;
                   self->request_exit();
                 });
             return nullptr;
           }},
          {.name = "restart",
           .body = [](const CallContext& call) -> Answer {
             call.app.restart();
             return nullptr;
           }},
      },
      module_refusals());
  return table;
}

}  // namespace hx::fw::detail
