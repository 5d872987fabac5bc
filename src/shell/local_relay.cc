#include "shell/local_relay.h"

#include <limits>

#include "core_sidecar/port_file.h"
#include "platform/regular_file.h"
#include "platform/utf8.h"

namespace hx::shell {
namespace {

// Far more than a port in decimal with white space around it; the file is read on the GTK
// thread at every page load, so no more is ever read.
constexpr std::size_t kPortFileBytes = 4096;

}  // namespace

std::string loopback_base(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

std::optional<std::uint16_t> parse_port_text(std::string_view text) {
  if (!hx::is_valid_utf8(text)) return std::nullopt;
  text = hx::trim_unicode_white_space(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<std::uint16_t> local_relay_port(const std::optional<std::filesystem::path>& home) {
  const auto path = hx::sidecar::code_host_port_file(home);
  if (!path) return std::nullopt;
  // A regular file only, opened without waiting: a FIFO there must not hold the GTK thread.
  std::string text;
  const auto got = hx::platform::read_regular_file(*path, text, kPortFileBytes);
  if (!got || *got > kPortFileBytes) return std::nullopt;
  text.resize(*got);
  return parse_port_text(text);
}

}  // namespace hx::shell
