#pragma once
// The core executable's local relay: its port, read from the port file the core writes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hx::shell {

// "http://127.0.0.1:" + the port in decimal, no trailing "/".
std::string loopback_base(std::uint16_t port);

// The port file's text: valid UTF-8, Unicode white space trimmed at both ends, then an
// optional single "+" and one or more ASCII digits with a value of at most 65535.
std::optional<std::uint16_t> parse_port_text(std::string_view text);

// Reads <home>/.halvanth/code-host.port anew on every call; none when the home folder is
// unknown or the file is missing, unreadable, not a regular file, over 4 KiB or malformed.
std::optional<std::uint16_t> local_relay_port(const std::optional<std::filesystem::path>& home);

}  // namespace hx::shell
