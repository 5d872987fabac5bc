#pragma once
// The CORS headers every forwarded answer and every preflight answer carries.
#include <string_view>

#include "auth_proxy/page_http.h"

namespace hx::auth_proxy {

inline constexpr std::string_view kAllowMethods = "GET, POST, PUT, DELETE, PATCH, OPTIONS";
inline constexpr std::string_view kAllowHeaders = "content-type, authorization";

// Adds the CORS headers for a request whose Origin header was `origin` (empty when it had
// none) and returns the answer.
PageAnswer& with_cors(PageAnswer& answer, std::string_view origin);

}  // namespace hx::auth_proxy
