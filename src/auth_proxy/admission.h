#pragma once
// Who may use the proxy at all: decided on a request's head alone, before any byte of its body
// is read.
#include <optional>
#include <string>
#include <string_view>

#include "auth_proxy/page_http.h"
#include "auth_proxy/proxy_context.h"

namespace hx::auth_proxy {

// A request that may use the proxy: the origin whose page may read its answers, and its
// target without the secret segment.
struct Admitted {
  std::string origin;
  std::string target;
};

// nullopt when the request may not use the proxy (no secret, foreign Host or Origin).
std::optional<Admitted> admit(const ProxyContext& context, const PageHead& head);

// A target under "/api/" or "/auth/" that no dot segment can move elsewhere on its way.
bool is_forwarded_target(std::string_view target);

}  // namespace hx::auth_proxy
