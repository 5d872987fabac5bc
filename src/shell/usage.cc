#include "shell/usage.h"

#include <fmt/format.h>

#include "auth_proxy/auth_proxy.h"
#include "shell/shell_commands.h"

namespace hx::shell {

std::string usage_text(std::string_view product, std::string_view app_id) {
  return fmt::format(
      "Usage: halvanth-desktop [halvanth:LINK]\n"
      "       halvanth-desktop --version | --help\n"
      "\n"
      "Shows the {0} workspace in a window of its own. A halvanth: link given as the\n"
      "argument is handed to the copy that is already running, or opened by this one.\n"
      "\n"
      "Options:\n"
      "  --version     print the version and exit\n"
      "  -h, --help    print this help and exit\n"
      "  --automation  let a WebDriver session drive the app (for automated tests)\n"
      "\n"
      "Environment:\n"
      "  {2:<19} the chat address to open instead of the built-in one\n"
      "  {3:<19} the service origin the loopback API proxy forwards to\n"
      "\n"
      "Logs go to standard output and to $XDG_DATA_HOME/{1}/logs\n"
      "(~/.local/share/{1}/logs when XDG_DATA_HOME is not set).\n",
      product, app_id, kTargetUrlVariable, hx::auth_proxy::kOriginVariable);
}

}  // namespace hx::shell
