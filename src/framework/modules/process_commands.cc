// The process module: the page may end or restart the app, through the same exit request
// as closing the last window, so the sidecar's children are stopped first.
#include "framework/modules/modules.h"

namespace hx::fw::detail {

bool handle_process(Core& core, WindowEntry&, std::string_view command, const Call& call,
                    const Reply& reply) {
  if (command == "exit") {
    const auto code = call.args.find("code");
    int status = 0;
    if (code != call.args.end() && !code->is_null()) {
      if (!code->is_number_integer()) {
        reply.reject("invalid args `code` for command `" + call.command + "`");
        return true;
      }
      status = code->get<int>();
    }
    reply.resolve(nullptr);
    core.post_main([self = core.shared_from_this(), status] {
      self->exit_status = status;
      self->request_exit();
    });
    return true;
  }
  if (command == "restart") {
    reply.resolve(nullptr);
    core.handle().restart();
    return true;
  }
  return false;
}

}  // namespace hx::fw::detail
