#include "auth_proxy/raw_routes.h"

#include <array>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <httplib.h>

namespace hx::auth_proxy {
namespace {

// Matches every path, line breaks included ("." alone stops at a decoded "%0A").
constexpr const char* kAnyPath = R"([\s\S]*)";

// While the server reads a body, the client's Content-Type waits under this name (so the
// server does not parse the body by it), and a method whose body the server would leave
// unread waits under the other while the request travels as a POST.
constexpr const char* kHeldContentType = "X-Halvanth-Held-Content-Type";
constexpr const char* kHeldMethod = "X-Halvanth-Held-Method";

constexpr std::array<std::string_view, 7> kRoutedMethods = {"GET",    "HEAD",  "POST",   "PUT",
                                                            "DELETE", "PATCH", "OPTIONS"};

bool is_routed(std::string_view method) {
  for (const auto routed : kRoutedMethods) {
    if (method == routed) return true;
  }
  return false;
}

bool declares_body(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  const std::string length = req.get_header_value("Content-Length");
  return !length.empty() && length != "0";
}

// Methods whose body the server reads through a content reader on its own.
bool server_reads_body(const httplib::Request& req) {
  const std::string& m = req.method;
  return m == "POST" || m == "PUT" || m == "PATCH" || (m == "DELETE" && req.has_header("Content-Length"));
}

void move_header(httplib::Headers& headers, const char* from, const char* to) {
  std::vector<std::string> values;
  const auto [first, last] = headers.equal_range(from);
  for (auto it = first; it != last; ++it) values.push_back(it->second);
  headers.erase(from);
  for (auto& value : values) headers.emplace(to, std::move(value));
}

// The request objects are the server's own, mutable ones, handed to handlers as const.
httplib::Request& own(const httplib::Request& req) { return const_cast<httplib::Request&>(req); }

httplib::Server::HandlerResponse hold(const httplib::Request& const_req, httplib::Response&) {
  auto& req = own(const_req);
  // A client's own headers under the internal names never count.
  req.headers.erase(kHeldContentType);
  req.headers.erase(kHeldMethod);
  move_header(req.headers, "Content-Type", kHeldContentType);
  if (!server_reads_body(req) && declares_body(req)) {
    req.headers.emplace(kHeldMethod, req.method);
    req.method = "POST";
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

// Puts the request back as the client sent it, before the handler sees it and before the
// answer is written (a HEAD answer carries no body).
void restore(const httplib::Request& const_req) {
  auto& req = own(const_req);
  move_header(req.headers, kHeldContentType, "Content-Type");
  if (const auto it = req.headers.find(kHeldMethod); it != req.headers.end()) {
    req.method = it->second;
    req.headers.erase(kHeldMethod);
  }
}

void dispatch(const RawHandler& handler, const httplib::Request& req, RawBody body, httplib::Response& res) {
  restore(req);
  if (!is_routed(req.method)) {
    res.status = 400;
    return;
  }
  handler(req, std::move(body), res);
}

}  // namespace

void route_raw_requests(httplib::Server& server, RawHandler handler) {
  auto shared = std::make_shared<RawHandler>(std::move(handler));
  const auto with_body = [shared](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
    RawBody body;
    body.complete = reader([&body](const char* data, size_t size) {
      body.bytes.append(data, size);
      return true;
    });
    dispatch(*shared, req, std::move(body), res);
  };
  const auto without_body = [shared](const httplib::Request& req, httplib::Response& res) {
    dispatch(*shared, req, RawBody{}, res);
  };
  server.set_pre_routing_handler(hold);
  server.Post(kAnyPath, with_body);
  server.Put(kAnyPath, with_body);
  server.Patch(kAnyPath, with_body);
  server.Delete(kAnyPath, with_body);
  // Requests that declare no body (a GET, HEAD or OPTIONS with one travels as a POST).
  server.Get(kAnyPath, without_body);  // HEAD too
  server.Options(kAnyPath, without_body);
}

}  // namespace hx::auth_proxy
