#include "auth_proxy/serve_auth_proxy.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <httplib.h>
#include <spdlog/spdlog.h>

#include "auth_proxy/cors.h"
#include "auth_proxy/log.h"
#include "config/origins.h"

namespace hx::auth_proxy {
namespace {

// Matches every path, line breaks included ("." alone stops at a decoded "%0A").
constexpr const char* kAnyPath = R"([\s\S]*)";

bool equals_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Only our own loopback names may reach the proxy: a web page that rebinds its own host
// name to 127.0.0.1 would otherwise read answers sent with the user's session cookies.
bool is_own_host(const httplib::Request& req, std::uint16_t port) {
  if (req.get_header_value_count("Host") != 1) return false;
  const std::string host = req.get_header_value("Host");
  const std::string suffix = fmt::format(":{}", port);
  if (!host.ends_with(suffix)) return false;
  const std::string_view name = std::string_view(host).substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || equals_ci(name, "localhost");
}

bool is_forwarded_target(std::string_view target) {
  return target.starts_with("/api/") || target.starts_with("/auth/");
}

// The server gives every body a default Content-Type; an upstream answer without a usable one
// is marked so the default is taken off again just before the answer is written.
constexpr const char* kNoContentTypeMark = "X-Halvanth-No-Content-Type";

// Visible ASCII or tab only; anything else would not be a valid header value.
bool is_visible_ascii(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

void answer_upstream_error(httplib::Response& res, std::string_view origin,
                           std::string_view error) {
  res.status = 502;
  res.set_content(fmt::format("{}{}", kUpstreamErrorPrefix, error), std::string(kTextPlain));
  with_cors(res, origin);
}

void forward(ProxyContext& context, const httplib::Request& req, httplib::Response& res,
             std::string_view origin) {
  std::optional<std::string> content_type;
  if (req.has_header("Content-Type")) content_type = req.get_header_value("Content-Type");
  const std::string url = context.origin + req.target;
  UpstreamRequest upstream{upstream_method(req.method), url, context.origin,
                           content_type ? std::optional<std::string_view>(*content_type)
                                        : std::nullopt,
                           req.body};

  std::expected<UpstreamAnswer, UpstreamFailure> answer;
  {
    const std::lock_guard lock(context.forwarding);
    answer = context.client->send(upstream);
  }
  if (!answer) {
    if (answer.error().during_body) {
      proxy_logger()->warn("auth_proxy: upstream body failed for {} {}: {}", req.method,
                           req.path, answer.error().text);
    }
    answer_upstream_error(res, origin, answer.error().text);
    return;
  }
  res.status = answer->status;
  res.body = std::move(answer->body);
  if (answer->content_type && is_visible_ascii(*answer->content_type)) {
    res.set_header("Content-Type", *answer->content_type);
  } else {
    res.set_header(kNoContentTypeMark, "1");
  }
  with_cors(res, origin);
}

void handle(ProxyContext& context, const httplib::Request& req, httplib::Response& res) {
  // The server would cut every answer to the page's Range header, which is never forwarded:
  // the upstream's answer must reach the page whole. The request object is the server's own,
  // mutable one, handed to handlers as const.
  const_cast<httplib::Request&>(req).ranges.clear();
  if (!is_own_host(req, context.port)) {
    res.status = 403;
    return;
  }
  // An empty Origin counts as none; "null" and every foreign origin are refused.
  const std::string origin = req.get_header_value("Origin");
  if (!origin.empty() && !hx::origins::is_allowed_page_origin(origin, context.page_domain)) {
    res.status = 403;
    return;
  }
  if (req.method == "OPTIONS") {
    res.status = 204;
    with_cors(res, origin);
    return;
  }
  if (!is_forwarded_target(req.target)) {
    res.status = 404;
    res.set_content(std::string(kNotFoundBody), std::string(kTextPlain));
    return;
  }
  forward(context, req, res, origin);
}

}  // namespace

void install_auth_proxy_routes(ProxyContext& context) {
  auto& server = *context.server;
  const auto handler = [&context](const httplib::Request& req, httplib::Response& res) {
    handle(context, req, res);
  };
  // CONNECT, TRACE and unknown methods have no route, so the server answers them 400 itself.
  server.Get(kAnyPath, handler);  // HEAD too
  server.Post(kAnyPath, handler);
  server.Put(kAnyPath, handler);
  server.Delete(kAnyPath, handler);
  server.Patch(kAnyPath, handler);
  server.Options(kAnyPath, handler);
  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.has_header(kNoContentTypeMark)) {
      res.headers.erase(kNoContentTypeMark);
      res.headers.erase("Content-Type");
    }
  });
}

void serve_auth_proxy(ProxyContext& context) { context.server->listen_after_bind(); }

}  // namespace hx::auth_proxy
