#pragma once
// ASCII case for protocol texts (URL schemes and hosts, header and theme names, file
// extensions): only 'A'..'Z' change. The C library's tolower follows the process's locale,
// which GTK sets from the environment at start-up, and under a single-byte locale it changes
// bytes of UTF-8 text ("I" becomes a dotless i under a Turkish one).
#include <string>
#include <string_view>

namespace hx {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// 'A'..'Z', 'a'..'z' and '0'..'9' only, whatever letters the locale adds.
constexpr bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string ascii_lower(std::string_view text);

// Equal but for the case of ASCII letters.
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view text, std::string_view prefix);

}  // namespace hx
