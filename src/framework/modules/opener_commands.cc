// The opener and the shell's open: URLs the opener's global scope admits (mail, telephone
// and web links) go to the shell's system opener; paths are never opened, since no path
// scope is granted to this module.
#include <fmt/format.h>

#include "framework/modules/args.h"
#include "framework/modules/modules.h"
#include "framework/modules/url_scope.h"

namespace hx::fw::detail {
namespace {

void open_in_scope(const CallContext& call, const std::string& url, Settle settle) {
  Core& core = core_of(call);
  if (auto admitted = check_url_scope(core.access.global_scope("opener"), url); !admitted) {
    return settle(hx::fail(admitted.error()));
  }
  if (!core.url_opener) return settle(hx::fail("no URL opener in this build"));
  core.url_opener(url, [settle = std::move(settle)](hx::Result<void> opened) {
    settle(opened ? Answer(nullptr) : hx::fail(opened.error()));
  });
}

// Opens the link in `key`; a named program would run whatever the page names: refused.
CommandSpec open_link(std::string name, std::string key) {
  return {.name = std::move(name),
          .args = {{key, ArgKind::NonEmptyText}, {"with", ArgKind::Any, nlohmann::json(nullptr)}},
          .mode = Mode::Later,
          .later = [key](const CallContext& call, Settle settle) {
            if (!call.args.value("with").is_null()) {
              return settle(hx::fail(not_supported(call.key + " with a named program")));
            }
            open_in_scope(call, call.args.text(key), std::move(settle));
          }};
}

// The path a call names ("path", else the first of "paths"), refused: no path scope is granted.
CommandSpec refuse_path(std::string name) {
  return {.name = std::move(name),
          .args = {{"path", ArgKind::Any, nlohmann::json(nullptr)},
                   {"paths", ArgKind::Any, nlohmann::json(nullptr)}},
          .body = [](const CallContext& call) -> Answer {
            const nlohmann::json& path = call.args.value("path");
            const nlohmann::json& list = call.args.value("paths");
            if (path.is_string()) return hx::fail(fmt::format("forbidden path: {}", path.get<std::string>()));
            if (list.is_array() && !list.empty() && list.front().is_string()) {
              return hx::fail(fmt::format("forbidden path: {}", list.front().get<std::string>()));
            }
            return hx::fail(invalid_args(call, "path"));
          }};
}

}  // namespace

const CommandTable& opener_commands() {
  static const CommandTable table(
      {open_link("open_url", "url"), refuse_path("open_path"), refuse_path("reveal_item_in_dir")},
      module_refusals());
  return table;
}

const CommandTable& shell_commands() {
  static const CommandTable table({open_link("open", "path")}, module_refusals());
  return table;
}

}  // namespace hx::fw::detail
