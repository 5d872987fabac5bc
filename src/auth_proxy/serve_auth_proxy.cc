#include "auth_proxy/serve_auth_proxy.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include <fmt/format.h>
#include <httplib.h>
#include <spdlog/spdlog.h>

#include "auth_proxy/cors.h"
#include "auth_proxy/log.h"
#include "auth_proxy/raw_routes.h"
#include "platform/ascii_case.h"
#include "platform/origins.h"
#include "platform/secret_token.h"

namespace hx::auth_proxy {
namespace {

// Only our own loopback names may reach the proxy: a web page that rebinds its own host
// name to 127.0.0.1 would otherwise read answers sent with the user's session cookies.
bool is_own_host(const httplib::Request& req, std::uint16_t port) {
  if (req.get_header_value_count("Host") != 1) return false;
  const std::string host = req.get_header_value("Host");
  const std::string suffix = fmt::format(":{}", port);
  if (!host.ends_with(suffix)) return false;
  const std::string_view name = std::string_view(host).substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || hx::ascii_iequals(name, "localhost");
}

// A "." or ".." segment of the path, plain or percent-escaped: libcurl resolves the plain ones
// before sending, and an upstream may resolve the escaped ones, so "/api/../admin" would arrive
// as a path outside the two prefixes.
bool has_dot_segment(std::string_view target) {
  const std::string_view path = target.substr(0, target.find_first_of("?#"));
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    std::string_view segment = path.substr(start, end - start);
    std::size_t dots = 0;
    while (!segment.empty()) {
      if (segment.starts_with('.')) {
        segment.remove_prefix(1);
      } else if (segment.size() >= 3 && segment[0] == '%' && segment[1] == '2' &&
                 (segment[2] == 'e' || segment[2] == 'E')) {
        segment.remove_prefix(3);
      } else {
        break;
      }
      ++dots;
    }
    if (segment.empty() && (dots == 1 || dots == 2)) return true;
    start = end + 1;
  }
  return false;
}

// The request target after its first path segment when that segment is the launch secret,
// else nullopt. The Host and Origin checks cannot tell our pages from another account's
// client or another page's <img>, which send no Origin; only our pages hold the secret.
std::optional<std::string_view> after_secret(std::string_view target, std::string_view secret) {
  if (!target.starts_with('/')) return std::nullopt;
  const std::string_view rest = target.substr(1);
  const std::size_t end = std::min(rest.find_first_of("/?"), rest.size());
  if (!hx::platform::same_secret(rest.substr(0, end), secret)) return std::nullopt;
  return rest.substr(end);
}

bool is_forwarded_target(std::string_view target) {
  return (target.starts_with("/api/") || target.starts_with("/auth/")) && !has_dot_segment(target);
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

void answer_upstream_error(httplib::Response& res, std::string_view origin, std::string_view error) {
  res.status = 502;
  res.set_content(fmt::format("{}{}", kUpstreamErrorPrefix, error), std::string(kTextPlain));
  with_cors(res, origin);
}

// `target` is the request's, without the secret segment.
void forward(ProxyContext& context, const httplib::Request& req, std::string_view target,
             const std::string& body, httplib::Response& res, std::string_view origin) {
  std::optional<std::string> content_type;
  if (req.has_header("Content-Type")) content_type = req.get_header_value("Content-Type");
  const std::string url = context.origin + std::string(target);
  UpstreamRequest upstream{upstream_method(req.method), url, context.origin,
                           content_type ? std::optional<std::string_view>(*content_type) : std::nullopt,
                           body};

  hx::expected<UpstreamAnswer, UpstreamFailure> answer;
  {
    const std::lock_guard lock(context.forwarding);
    answer = context.client->send(upstream);
  }
  if (!answer) {
    if (answer.error().during_body) {
      proxy_logger()->warn("auth_proxy: upstream body failed for {} {}: {}", req.method,
                           target.substr(0, target.find('?')), answer.error().text);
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

// Marks the answers that carry no CORS headers by design (refusals and "not found"), so
// the server's own error answers can be told apart from them.
constexpr const char* kNoCorsMark = "X-Halvanth-No-Cors";

void refuse(httplib::Response& res) {
  res.status = 403;
  res.set_header(kNoCorsMark, "1");
}

// A request that may use the proxy: the origin whose page may read its answers, and its
// target without the secret segment.
struct Admitted {
  std::string origin;
  std::string_view target;
};

// nullopt when the request may not use the proxy at all (no secret, foreign Host or Origin).
std::optional<Admitted> admit(const ProxyContext& context, const httplib::Request& req) {
  const auto target = after_secret(req.target, context.secret);
  if (!target || !is_own_host(req, context.port)) return std::nullopt;
  // An empty Origin counts as none; "null" and every foreign origin are refused.
  std::string origin = req.get_header_value("Origin");
  if (!origin.empty() && !hx::platform::is_allowed_page_origin(origin, context.page_domain)) {
    return std::nullopt;
  }
  return Admitted{std::move(origin), *target};
}

void handle(ProxyContext& context, const httplib::Request& req, const std::string& body,
            httplib::Response& res) {
  // The server would cut every answer to the page's Range header, which is never forwarded:
  // the upstream's answer must reach the page whole. The request object is the server's own,
  // mutable one, handed to handlers as const.
  const_cast<httplib::Request&>(req).ranges.clear();
  const auto admitted = admit(context, req);
  if (!admitted) {
    refuse(res);
    return;
  }
  const std::string& origin = admitted->origin;
  if (req.method == "OPTIONS") {
    res.status = 204;
    with_cors(res, origin);
    return;
  }
  if (!is_forwarded_target(admitted->target)) {
    res.status = 404;
    res.set_content(std::string(kNotFoundBody), std::string(kTextPlain));
    res.set_header(kNoCorsMark, "1");
    return;
  }
  forward(context, req, admitted->target, body, res, origin);
}

}  // namespace

void install_auth_proxy_routes(ProxyContext& context) {
  auto& server = *context.server;
  // Bodies reach the forwarding raw, whatever their type; CONNECT, TRACE and unknown methods
  // are answered 400.
  route_raw_requests(server, [&context](const httplib::Request& req, RawBody body, httplib::Response& res) {
    // A body that broke off part way is forwarded as far as it came.
    handle(context, req, body.bytes, res);
  });
  // The server's own error answers (a malformed request, a bad Range, an unknown method)
  // must be readable by an admitted page too, and by nothing else.
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([&context](const httplib::Request& req, httplib::Response& res) {
        if (!res.has_header(kNoCorsMark) && !res.has_header("Access-Control-Allow-Origin")) {
          if (const auto admitted = admit(context, req)) with_cors(res, admitted->origin);
        }
        return httplib::Server::HandlerResponse::Unhandled;
      }));
  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    res.headers.erase(kNoCorsMark);
    if (res.has_header(kNoContentTypeMark)) {
      res.headers.erase(kNoContentTypeMark);
      res.headers.erase("Content-Type");
    }
  });
}

void serve_auth_proxy(ProxyContext& context) {
  // The server starts its worker threads here; a failure to do so ends serving, never the
  // program.
  try {
    context.server->listen_after_bind();
  } catch (const std::system_error& e) {
    context.set_serve_failure(e.code().message());
  }
}

}  // namespace hx::auth_proxy
