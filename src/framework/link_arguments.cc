/*
 * Recognises arguments that are links of the configured schemes and removes them from an argument
 * list, keeping the rest in order.
 */
#include "framework/link_arguments.h"

#include <glib.h>

#include <algorithm>

namespace hx::fw {

bool is_scheme_link(const std::vector<std::string>& schemes, std::string_view arg) {
  return std::ranges::any_of(schemes, [arg](const std::string& scheme) {
    // "Halvanth:open" matches the scheme "halvanth" (ASCII case is ignored). "xhalvanth:" does not
    // match. An empty scheme never matches.
    return !scheme.empty() && arg.size() > scheme.size() && arg[scheme.size()] == ':' &&
           g_ascii_strncasecmp(arg.data(), scheme.c_str(), scheme.size()) == 0;
  });
}

std::vector<std::string> without_link_arguments(const std::vector<std::string>& schemes,
                                                const std::vector<std::string>& argv) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    // Index 0 is kept even when it looks like a link.
    if (i == 0 || !is_scheme_link(schemes, argv[i])) out.push_back(argv[i]);
  }
  return out;
}

}  // namespace hx::fw
