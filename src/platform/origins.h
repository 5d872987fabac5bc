#pragma once
// The page origins the application trusts: its own asset origin and the https pages of a
// service's domain and its sub-hosts. One matcher serves the access check, the page-load
// hook and the loopback proxy, so the three never disagree; each is handed the domain.
#include <optional>
#include <string>
#include <string_view>

namespace hx::platform {

// The custom URI scheme that serves the embedded front-end files (distinct from the
// application's link schemes).
inline constexpr std::string_view kAssetScheme = "hxapp";
inline constexpr std::string_view kAssetOrigin = "hxapp://localhost";

struct Url {
  std::string scheme;  // lower-cased
  bool has_userinfo = false;
  std::string host;                 // lower-cased
  std::optional<std::string> port;  // digits as written, absent when the URL names none
  std::string rest;                 // path, query and fragment as written
};

// A small RFC 3986 authority parser; nullopt when the text is not scheme://authority...
std::optional<Url> parse_url(std::string_view text);

enum class PageContext { Local, Remote, Foreign };

// Local: our asset origin. Remote: an https page of `domain` or one of its sub-hosts,
// default port only, no userinfo, no trailing dot. Everything else is Foreign.
PageContext classify_page(std::string_view url, std::string_view domain);

bool is_service_https_url(std::string_view url, std::string_view domain);

// An Origin header value the loopback proxy serves: exactly our asset origin, or an https
// origin (no path) that classify_page() takes as Remote. Never "null".
bool is_allowed_page_origin(std::string_view origin, std::string_view domain);

}  // namespace hx::platform
