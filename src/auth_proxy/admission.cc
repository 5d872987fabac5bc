#include "auth_proxy/admission.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/ascii_case.h"
#include "platform/origins.h"
#include "platform/secret_token.h"

namespace hx::auth_proxy {
namespace {

namespace http = boost::beast::http;

// Only our own loopback names may reach the proxy: a web page that rebinds its own host
// name to 127.0.0.1 would otherwise read answers sent with the user's session cookies.
bool is_own_host(const PageHead& head, std::uint16_t port) {
  if (head.count(http::field::host) != 1) return false;
  const std::string_view host = head[http::field::host];
  const std::string suffix = fmt::format(":{}", port);
  if (!host.ends_with(suffix)) return false;
  const std::string_view name = host.substr(0, host.size() - suffix.size());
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

}  // namespace

bool is_forwarded_target(std::string_view target) {
  return (target.starts_with("/api/") || target.starts_with("/auth/")) && !has_dot_segment(target);
}

std::optional<Admitted> admit(const ProxyContext& context, const PageHead& head) {
  const auto target = after_secret(head.target(), context.secret);
  if (!target || !is_own_host(head, context.port)) return std::nullopt;
  // An empty Origin counts as none; "null" and every foreign origin are refused.
  const std::string_view origin = head[http::field::origin];
  if (!origin.empty() && !hx::platform::is_allowed_page_origin(origin, context.page_domain)) {
    return std::nullopt;
  }
  return Admitted{std::string(origin), std::string(*target)};
}

}  // namespace hx::auth_proxy
