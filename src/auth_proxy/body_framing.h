#pragma once
// Which request bodies the server can read: one framed by Content-Length, or by a
// Transfer-Encoding of exactly "chunked".
#include <optional>

#include <boost/beast/http/status.hpp>

#include "auth_proxy/page_http.h"

namespace hx::auth_proxy {

// nullopt when the body can be read as the head frames it; else the status that refuses it:
// 400 for a list of codings that does not end in one "chunked" (RFC 9112 section 6.3), 501
// for a coding the proxy does not decode under a final "chunked" (section 6.1). Read as
// anything else, the body would be taken for the next request.
std::optional<boost::beast::http::status> framing_refusal(const PageHead& head);

}  // namespace hx::auth_proxy
