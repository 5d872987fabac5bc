#pragma once
// What a page request is answered: the proxy's own answers and the forwarded ones.
#include <optional>
#include <string_view>

#include "auth_proxy/admission.h"
#include "auth_proxy/body_blocks.h"
#include "auth_proxy/page_http.h"
#include "auth_proxy/proxy_context.h"

namespace hx::auth_proxy {

inline constexpr std::string_view kTextPlain = "text/plain; charset=UTF-8";
inline constexpr std::string_view kNotFoundBody = "not found";
inline constexpr std::string_view kUpstreamErrorPrefix = "auth_proxy upstream error: ";
inline constexpr std::string_view kBodyTooLargeBody = "request body too large to hold";

// GET, HEAD, POST, PUT, DELETE, PATCH and OPTIONS, as written: every other method is answered
// 400.
bool is_routed(std::string_view method);

// A request that may not use the proxy: 403, an empty body and no CORS headers.
PageAnswer refusal();

// A method the proxy does not serve: 400, with the CORS headers for an admitted page only.
PageAnswer unrouted(const std::optional<Admitted>& admitted);

// A head the server could not read: over the size bound (431), or malformed (400).
PageAnswer unreadable_head(bool too_large);

// An admitted request whose body the server does not take: malformed (400), or in a transfer
// coding the proxy does not decode (501); empty, with the admitted page's CORS headers.
PageAnswer unread_body(boost::beast::http::status status, const Admitted& admitted);

// An admitted request whose body cannot be held: 413 with a short text and the admitted page's
// CORS headers.
PageAnswer body_too_large(const Admitted& admitted);

// A forward that ended in an exception instead of an answer: 502 with the upstream error text
// and the admitted page's CORS headers, as a failed send gets.
PageAnswer forward_failed(const Admitted& admitted, std::string_view error);

// The answer the proxy gives on its own (the preflight, a target it does not forward), or
// nullopt when the request goes upstream.
std::optional<PageAnswer> local_answer(const PageHead& head, const Admitted& admitted);

// Sends the request upstream and turns what comes back into the page's answer. Blocks for as
// long as the upstream takes (ProxySettings' limits), so it runs off the thread that serves the
// connections, one request at a time.
PageAnswer forward(ProxyContext& context, const PageHead& head, const Admitted& admitted,
                   const BodyBlocks& body);

}  // namespace hx::auth_proxy
