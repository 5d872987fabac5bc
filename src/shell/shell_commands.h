#pragma once
// The shell's own command bodies: the chat address, the local relay's base, the content of a
// dropped file, and opening a sign-in address in the system browser.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/url_opener.h"
#include "platform/result.h"

namespace hx::shell {

// The operating system this build runs on, as the service's chat address names it.
inline constexpr std::string_view kPlatformWord = "linux";
inline constexpr const char* kTargetUrlVariable = "HALVANTH_TARGET_URL";

// `base` (the override when given, else `web_origin`) without trailing "/", then
// "/chat?platform=linux".
std::string target_url(const std::optional<std::string>& override_value, std::string_view web_origin);
// The same with HALVANTH_TARGET_URL (read on every call) and the configured web origin.
std::string cmd_target_url();

// The relay's base URL, or the empty text when the port file names no port.
std::string cmd_local_relay(const std::optional<std::filesystem::path>& home);

// A page reads only a file the user dropped on its window: `path` must be, byte for byte, one
// of `dropped`, the paths the window's latest drop announced; otherwise
// "read {path}: not a file dropped on this window".
inline constexpr std::string_view kNotDropped = "not a file dropped on this window";
hx::Result<void> dropped_on_window(const std::string& path, const std::vector<std::string>& dropped);

// The whole file in standard base64; "read {path}: {reason}" when it cannot be read, and
// "read {path}: not a regular file" for FIFOs, devices and folders.
hx::Result<std::string> cmd_read_dropped_file(const std::string& path);

inline constexpr std::string_view kUnsupportedScheme = "could not open browser: unsupported URL scheme";
// Hands an http or https URL to `opener`, which answers `done`; any other text is refused
// at once, before it reaches the system, so a page cannot make the desktop open files or
// launch handlers.
void open_oauth_url(const std::string& url, const UrlOpener& opener, OpenDone done);

}  // namespace hx::shell
