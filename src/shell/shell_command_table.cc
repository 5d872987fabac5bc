// The shell's rows of the command registry: runner_status (answered from the connected flag)
// and the shell's own commands.
#include "shell/command_registry.h"
#include "shell/oauth_window.h"
#include "shell/shell_commands.h"
#include "shell/url_opener.h"
#include "runner/state.h"

namespace hx::shell {
namespace {

boost::asio::awaitable<Answer> open_oauth_body(CallContext call) {
  const UrlOpener checked = [](const std::string& url, OpenDone done) {
    open_oauth_url(url, system_url_opener(), std::move(done));
  };
  const auto result = co_await opened(checked, call.args.text("url"));
  if (!result) co_return hx::fail(result.error());
  co_return nlohmann::json(nullptr);
}

}  // namespace

std::vector<CommandSpec> shell_app_commands() {
  using hx::runner::RunnerState;
  return {
      {"runner_status",
       {},
       {state_type<RunnerState>()},
       Mode::AtOnce,
       [](const CallContext& call) -> Answer {
         // Only the runner writes the flag; an atomic load needs no lock of the state.
         return nlohmann::json(call.state<RunnerState>()->connected.load());
       },
       {}},
      {"cmd_target_url",
       {},
       {},
       Mode::AtOnce,
       [](const CallContext&) -> Answer { return nlohmann::json(cmd_target_url()); },
       {}},
      // Answered when the desktop has started the handler or refused, not before.
      {"open_oauth_url", {{"url", ArgKind::Text}}, {}, Mode::Task, {}, open_oauth_body},
      {"cmd_local_relay",
       {},
       {},
       Mode::AtOnce,
       [](const CallContext& call) -> Answer { return nlohmann::json(cmd_local_relay(call.app.home_dir())); },
       {}},
      // On the main thread, answered once the window stands: its content rules are compiled
      // before it loads anything.
      {"cmd_open_oauth_window",
       {{"url", ArgKind::Text}},
       {},
       Mode::Later,
       {},
       {},
       [](const CallContext& call, const Settle& settle) {
         cmd_open_oauth_window(call.app, call.args.text("url"), [settle](hx::Result<void> opened) {
           if (!opened) return settle(hx::fail(opened.error()));
           settle(nlohmann::json(nullptr));
         });
       }},
      // Off the main loop: a large file would otherwise freeze the window while it is read.
      // Only a file of the calling window's latest drop, checked first on the GTK thread,
      // where the drops are recorded.
      {"cmd_read_dropped_file",
       {{"path", ArgKind::Text}},
       {},
       Mode::Blocking,
       [](const CallContext& call) -> Answer {
         auto content = cmd_read_dropped_file(call.args.text("path"));
         if (!content) return hx::fail(content.error());
         return nlohmann::json(std::move(*content));
       },
       {},
       {},
       [](const CallContext& call) -> hx::Result<void> {
         return dropped_on_window(call.args.text("path"), call.app.dropped_paths(call.window_label));
       }},
  };
}

}  // namespace hx::shell
