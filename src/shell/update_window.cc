#include "shell/update_window.h"

#include <fmt/format.h>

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

}  // namespace

std::string update_window_url(std::string_view current, std::string_view available) {
  return fmt::format("updater.html?current={}&available={}", percent_encode(current),
                     percent_encode(available));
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

}  // namespace hx::updater
