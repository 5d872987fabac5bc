// The opener and the shell's open: URLs the opener's global scope admits (mail, telephone
// and web links) go to the shell's system opener; paths are never opened, since no path
// scope is granted to this module.
#include <fmt/format.h>

#include "framework/modules/args.h"
#include "framework/modules/modules.h"
#include "framework/modules/url_scope.h"

namespace hx::fw::detail {
namespace {

void open_in_scope(Core& core, const std::string& url, const Reply& reply) {
  if (auto admitted = check_url_scope(core.access.global_scope("opener"), url); !admitted) {
    reply.reject(admitted.error());
    return;
  }
  if (!core.url_opener) {
    reply.reject("no URL opener in this build");
    return;
  }
  core.url_opener(url, [reply](hx::Result<void> opened) {
    if (opened) {
      reply.resolve(nullptr);
    } else {
      reply.reject(opened.error());
    }
  });
}

// A named program would run whatever the page names: refused.
bool names_a_program(const Call& call, const Reply& reply) {
  const auto with = call.args.find("with");
  if (with == call.args.end() || with->is_null()) return false;
  reply.reject(not_supported(call.command + " with a named program"));
  return true;
}

}  // namespace

bool handle_opener(Core& core, WindowEntry&, std::string_view command, const Call& call,
                   const Reply& reply) {
  if (command == "open_url") {
    auto url = text_arg(call, "url", reply);
    if (!url || names_a_program(call, reply)) return true;
    open_in_scope(core, *url, reply);
    return true;
  }
  if (command == "open_path" || command == "reveal_item_in_dir") {
    std::string path;
    if (const auto it = call.args.find("path"); it != call.args.end() && it->is_string()) {
      path = it->get<std::string>();
    } else if (const auto list = call.args.find("paths");
               list != call.args.end() && list->is_array() && !list->empty() &&
               list->front().is_string()) {
      path = list->front().get<std::string>();
    } else {
      reply.reject(invalid_args(call, "path"));
      return true;
    }
    reply.reject(fmt::format("forbidden path: {}", path));
    return true;
  }
  return false;
}

bool handle_shell(Core& core, WindowEntry&, std::string_view command, const Call& call,
                  const Reply& reply) {
  if (command != "open") return false;
  auto url = text_arg(call, "path", reply);
  if (!url || names_a_program(call, reply)) return true;
  open_in_scope(core, *url, reply);
  return true;
}

}  // namespace hx::fw::detail
