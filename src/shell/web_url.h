#pragma once
// Absolute URLs as the pages receive them: parsed (RFC 3986) and written back with only the
// scheme normalised to lower case, so percent escapes reach the page as sent.
#include <string>
#include <string_view>

#include "platform/result.h"

namespace hx::shell {

inline constexpr std::string_view kRelativeUrl = "relative URL without a base";

// The URL text with its scheme in lower case; kRelativeUrl for a text without a scheme, or
// the parser's reason for any other text it refuses.
hx::Result<std::string> normalise_absolute_url(std::string_view text);

// The text before its first "?" or "#": what may be logged of a URL whose query or fragment
// can hold a sign-in answer.
std::string_view without_query_and_fragment(std::string_view url);

}  // namespace hx::shell
