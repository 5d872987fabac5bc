#pragma once
// The page side's HTTP messages as the proxy's server reads and writes them.
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace hx::auth_proxy {

// A request line and its headers, as received.
using PageHead = boost::beast::http::request_header<>;
using PageAnswer = boost::beast::http::response<boost::beast::http::string_body>;

}  // namespace hx::auth_proxy
