/*
 * Reads the launch arguments before start-up and formats the help text and the lines printed when
 * the program refuses an argument or finds no display. Each function only returns text; printing
 * and exit statuses are left to the caller.
 */
#include "shell/usage.h"

#include <fmt/format.h>

#include "auth_proxy/auth_proxy.h"
#include "framework/link_arguments.h"
#include "shell/shell_commands.h"

namespace hx::shell {
namespace {

constexpr std::string_view kProgram = "halvanth-desktop";

}  // namespace

ArgumentReading read_arguments(const std::vector<std::string_view>& arguments) {
  // The first deciding argument wins. ["--x", "--help"] is refused for "--x", while ["--help",
  // "--x"] gives Help. A lone "-" is refused too, and arguments without a leading dash are passed
  // over.
  for (const auto argument : arguments) {
    if (argument == "--version") return {LaunchRequest::Version, {}};
    if (argument == "--help" || argument == "-h") return {LaunchRequest::Help, {}};
    if (argument.starts_with('-') && argument != hx::fw::kAutomationArgument) {
      return {LaunchRequest::Refuse, std::string(argument)};
    }
  }
  // Start with an empty refused argument.
  return {};
}

std::string refusal_line(std::string_view argument) {
  // {0} is used twice, giving "halvanth-desktop: unknown option --x (halvanth-desktop --help lists
  // the options)".
  return fmt::format("{0}: unknown option {1} ({0} --help lists the options)", kProgram, argument);
}

std::string no_display_line(const std::optional<std::string>& display,
                            const std::optional<std::string>& wayland_display) {
  const auto value = [](const std::optional<std::string>& v) {
    // A variable set to the empty string shows as is "", which is distinct from is not set.
    return v ? fmt::format("is \"{}\"", *v) : std::string("is not set");
  };
  return fmt::format(
      "{}: cannot open a display (DISPLAY {}, WAYLAND_DISPLAY {}); start it in a desktop session or set "
      "one of them",
      kProgram, value(display), value(wayland_display));
}

std::string usage_text(std::string_view product, std::string_view app_id) {
  // Positional fields: 0 product, 1 app_id, 2 the target-URL variable, 3 the proxy-origin
  // variable, 4 the automation argument. Their widths (:<13, :<19) pad the names so the
  // descriptions line up with the fixed rows.
  return fmt::format(
      "Usage: halvanth-desktop [halvanth:LINK]\n"
      "       halvanth-desktop --version | --help\n"
      "\n"
      "Shows the {0} workspace in a window of its own. A halvanth: link given as the\n"
      "argument is handed to the copy that is already running, or opened by this one.\n"
      "\n"
      "Options (the first of --version and --help answers; any other option is refused):\n"
      "  --version     print the version and exit\n"
      "  -h, --help    print this help and exit\n"
      "  {4:<13} let a WebDriver session drive the app (for automated tests)\n"
      "\n"
      "Environment:\n"
      "  {2:<19} the chat address to open instead of the built-in one\n"
      "  {3:<19} the service origin the loopback API proxy forwards to\n"
      "  DISPLAY             the X display to open\n"
      "  WAYLAND_DISPLAY     the Wayland display to open; without a display that opens,\n"
      "                      only a link handed to the running copy goes through\n"
      "\n"
      "Logs go to standard output and to $XDG_DATA_HOME/{1}/logs\n"
      "(~/.local/share/{1}/logs when XDG_DATA_HOME is not set).\n",
      product, app_id, kTargetUrlVariable, hx::auth_proxy::kOriginVariable, hx::fw::kAutomationArgument);
}

}  // namespace hx::shell
