#pragma once
// Facts about the operating system the app runs on, as a page may ask for them.
#include <optional>
#include <string>
#include <string_view>

namespace hx::platform {

// The kernel release (uname), e.g. "6.1.0-18-amd64"; empty when uname fails.
std::string os_version();

// The machine architecture (uname), e.g. "x86_64", "aarch64"; empty when uname fails.
std::string os_arch();

// The user's locale as a BCP 47 tag from LC_ALL, LC_MESSAGES or LANG ("de_DE.UTF-8@euro" ->
// "de-DE"); none for the C/POSIX locale or when nothing is set.
std::optional<std::string> user_locale();

// The same conversion on a given POSIX locale name (exposed for tests).
std::optional<std::string> bcp47_from_posix(std::string_view name);

}  // namespace hx::platform
