#pragma once
// The opener's URL scope: {"url": pattern} entries whose "*" matches any run of characters.
#include <string_view>

#include "framework/config_types.h"
#include "platform/result.h"

namespace hx::fw::detail {

// Nothing when an allow entry matches and no deny entry does; else "forbidden url: {url}".
hx::Result<void> check_url_scope(const Scope& scope, std::string_view url);

// "*" matches any run of characters (also none); every other character matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace hx::fw::detail
