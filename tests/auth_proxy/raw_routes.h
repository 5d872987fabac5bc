#pragma once
// For the fake upstreams of the proxy's tests and fuzz target, on cpp-httplib's server: every
// request handed to one handler with its body read raw and whole, as the client sent it, so
// they record exactly what the proxy forwarded. cpp-httplib interprets bodies before a handler sees them: it
// parses multipart uploads away, refuses url-encoded forms over 8 KiB, and leaves the body of a GET, HEAD or
// OPTIONS request unread on the connection, where it would be taken for the next request.
#include <functional>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace hx::auth_proxy {

struct RawBody {
  std::string bytes;
  bool complete = true;  // false when reading stopped at an error; `bytes` holds what came
};

// Called with the request as the client sent it (method and headers as received) and its
// body. Methods outside GET, HEAD, POST, PUT, DELETE, PATCH and OPTIONS are answered 400
// without reaching the handler.
using RawHandler = std::function<void(const httplib::Request&, RawBody body, httplib::Response&)>;

// Installs the routes, and a pre-routing handler, on a server that has none of its own.
void route_raw_requests(httplib::Server& server, RawHandler handler);

}  // namespace hx::auth_proxy
