/*
 * Builds the update window's configuration, with both versions placed in the page's query string.
 */
#include "shell/update_window.h"

#include <fmt/format.h>

#include "platform/ascii_case.h"

namespace hx::shell {
namespace {

std::string percent_encode(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // The characters RFC 3986 leaves unreserved stay as they are. Every other byte, each byte of a
    // multi-byte character included, becomes %XX in upper-case hex, so "1.2+b" gives "1.2%2Bb".
    if (hx::is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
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
  w.label = std::string(kUpdateWindowLabel);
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

}  // namespace hx::shell
