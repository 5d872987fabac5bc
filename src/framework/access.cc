/*
 * Builds command keys and refusal texts and decides whether a page call is admitted. A call's key
 * is looked up in the denied and allowed tables. An entry fits when it names the calling window
 * and its page scope covers the page URL. Any fitting denial wins over every allowance, and a key
 * with no fitting allowance is refused.
 */
#include "framework/access.h"

#include <algorithm>
#include <fmt/format.h>

#include "platform/origins.h"

namespace hx::fw {

std::string plugin_key(std::string_view module, std::string_view command) {
  return fmt::format("plugin:{}|{}", module, command);
}

std::string access_refusal(std::string_view key) { return fmt::format("Command {} not allowed by ACL", key); }

bool fits_pages(PageScope pages, std::string_view page_url, std::string_view service_domain) {
  using hx::platform::PageContext;
  if (pages == PageScope::Local) {
    // Classified with no service domain, so only the local verdict matters for this scope.
    return hx::platform::classify_page(page_url, std::string_view{}) == PageContext::Local;
  }
  if (!hx::platform::is_service_https_url(page_url, service_domain)) return false;
  // is_service_https_url has parsed it: the host is the domain itself or a sub-host.
  const auto url = hx::platform::parse_url(page_url);
  // Equal length means the bare domain, since the host is the domain or a sub-host of it; for
  // domain example.com, host api.example.com is longer, so it is a sub-host.
  const bool bare = url && url->host.size() == service_domain.size();
  // ServiceDomain admits only the bare domain; the other non-local scope admits only sub-hosts.
  return pages == PageScope::ServiceDomain ? bare : !bare;
}

AccessTable::AccessTable(AccessControl control) : control_(std::move(control)) {}

namespace {

bool any_fits(const std::map<std::string, std::vector<AccessEntry>, std::less<>>& table, std::string_view key,
              std::string_view window_label, std::string_view page_url, std::string_view domain) {
  const auto it = table.find(key);
  // A key with no entries fits nothing.
  if (it == table.end()) return false;
  return std::ranges::any_of(it->second, [&](const AccessEntry& entry) {
    return entry.window == window_label && fits_pages(entry.pages, page_url, domain);
  });
}

}  // namespace

bool AccessTable::admits(std::string_view key, std::string_view window_label,
                         std::string_view page_url) const {
  const std::string_view domain = control_.service_domain;
  // Denials are checked first and override any matching allowance.
  if (any_fits(control_.denied, key, window_label, page_url, domain)) return false;
  return any_fits(control_.allowed, key, window_label, page_url, domain);
}

hx::Result<void> AccessTable::check(std::string_view key, std::string_view window_label,
                                    std::string_view page_url) const {
  if (admits(key, window_label, page_url)) return {};
  return hx::fail(access_refusal(key));
}

const Scope& AccessTable::global_scope(std::string_view module) const {
  // One shared empty scope, so a module with none still gets a reference that stays valid.
  static const Scope kNone;
  const auto it = control_.global_scopes.find(module);
  return it == control_.global_scopes.end() ? kNone : it->second;
}

}  // namespace hx::fw
