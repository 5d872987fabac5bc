/*
 * Builds the update window's configuration, passing both version strings to updater.html as
 * percent-encoded query parameters, and filters link arguments out of a command line before a
 * relaunch.
 */
#include "updater_ui/update_window.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace hx::updater {
namespace {

std::string percent_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

bool is_link(std::string_view arg) {
  constexpr std::string_view kScheme = "halvanth:";
  return arg.size() >= kScheme.size() &&
         std::equal(kScheme.begin(), kScheme.end(), arg.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

}  // namespace

std::string update_window_url(std::string_view current, std::string_view available) {
  return fmt::format("updater.html?current={}&available={}", percent_encode(current), percent_encode(available));
}

hx::fw::WindowConfig update_window(std::string_view current, std::string_view available) {
  hx::fw::WindowConfig w;
  w.label = std::string(kWindowLabel);
  w.title = "Halvanth update";
  w.url = update_window_url(current, available);
  w.width = 460;
  w.height = 452;
  w.resizable = false;
  w.minimizable = false;
  w.maximizable = false;
  w.center = true;
  w.create = false;
  return w;
}

std::vector<std::string> relaunch_arguments(const std::vector<std::string>& argv) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    // argv[0] is always kept; any later argument that is a link is dropped, so the relaunch does
    // not receive it again.
    if (i == 0 || !is_link(argv[i])) out.push_back(argv[i]);
  }
  return out;
}

}  // namespace hx::updater
