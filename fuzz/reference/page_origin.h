#pragma once
// A second, deliberately plain reading of which pages the application trusts, for the fuzz
// targets to hold the real classifier against: the asset origin is the application's own; an
// https page (default port, no user info) whose host is the service's domain, or ends in "."
// and the domain, is the service's; everything else is foreign.
#include <cstddef>
#include <string_view>

namespace hx::fuzz {

enum class Page { Own, Domain, SubHost, Other };

inline char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool same_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

// Dot-separated labels of letters, digits, "-" and "_", none empty.
inline bool plain_host(std::string_view host) {
  std::size_t label = 0;
  for (const char c : host) {
    const char l = lower_ascii(c);
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if ((l >= 'a' && l <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      ++label;
    } else {
      return false;
    }
  }
  return label > 0;
}

// scheme "://" authority, the authority ending at the first "/", "?" or "#".
inline Page reference_page(std::string_view url, std::string_view domain) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return Page::Other;
  const std::string_view scheme = url.substr(0, colon);
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return Page::Other;
  rest.remove_prefix(2);
  std::size_t end = 0;
  while (end < rest.size() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#') ++end;
  const std::string_view authority = rest.substr(0, end);
  if (authority.find('@') != std::string_view::npos) return Page::Other;
  std::string_view host = authority;
  bool has_port = false;
  std::string_view port;
  if (const std::size_t c = authority.find(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
    has_port = true;
  }
  if (same_ci(scheme, "hxapp")) {
    return same_ci(host, "localhost") && !has_port ? Page::Own : Page::Other;
  }
  if (!same_ci(scheme, "https") || (has_port && port != "443") || !plain_host(host)) {
    return Page::Other;
  }
  if (same_ci(host, domain)) return Page::Domain;
  if (host.size() > domain.size() + 1 && host[host.size() - domain.size() - 1] == '.' &&
      same_ci(host.substr(host.size() - domain.size()), domain)) {
    return Page::SubHost;
  }
  return Page::Other;
}

// An Origin header the proxy may serve: exactly the asset origin, or the origin (no path,
// query or fragment) of an https page of the service.
inline bool reference_origin(std::string_view origin, std::string_view domain) {
  if (origin == "hxapp://localhost") return true;
  const std::size_t separator = origin.find("://");
  if (separator == std::string_view::npos ||
      origin.find_first_of("/?#", separator + 3) != std::string_view::npos) {
    return false;
  }
  const Page page = reference_page(origin, domain);
  return page == Page::Domain || page == Page::SubHost;
}

}  // namespace hx::fuzz
