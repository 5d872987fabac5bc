#pragma once
// What the executable takes: its arguments, read before anything starts, the text `--help`
// prints (the arguments, the environment it reads and where it logs), and the lines it ends
// with when it cannot go on.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hx::shell {

// What a launch's arguments ask for. Read in order: the first of --version and --help (-h)
// answers; an argument that begins with "-" and is none of ours is refused. Anything else
// (the links, --automation) starts the application.
enum class LaunchRequest { Start, Version, Help, Refuse };

struct ArgumentReading {
  LaunchRequest request = LaunchRequest::Start;
  std::string refused;  // the refused argument
};

// `arguments` without the program's name.
ArgumentReading read_arguments(const std::vector<std::string_view>& arguments);

// The one line a refused argument gets on standard error (exit status 2).
std::string refusal_line(std::string_view argument);

// The one line a launch gets on standard error when no display can be opened and no running
// copy takes its arguments over, naming the two variables' values (none: not set).
std::string no_display_line(const std::optional<std::string>& display,
                            const std::optional<std::string>& wayland_display);

// `product` names the application, `app_id` is its identifier (the log folder's name).
std::string usage_text(std::string_view product, std::string_view app_id);

}  // namespace hx::shell
