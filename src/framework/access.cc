#include "framework/access.h"

#include <algorithm>
#include <fmt/format.h>

#include "config/origins.h"

namespace hx::fw {

std::string plugin_key(std::string_view module, std::string_view command) {
  return fmt::format("plugin:{}|{}", module, command);
}

std::string access_refusal(std::string_view key) {
  return fmt::format("Command {} not allowed by ACL", key);
}

AccessTable::AccessTable(std::vector<Capability> capabilities)
    : capabilities_(std::move(capabilities)) {}

namespace {

bool fits_context(const Capability& cap, std::string_view page_url) {
  using hx::origins::PageContext;
  if (cap.local && hx::origins::classify(page_url, std::string_view{}) == PageContext::Local) {
    return true;
  }
  return cap.remote_domain && !cap.remote_domain->empty() &&
         hx::origins::is_service_https_url(page_url, *cap.remote_domain);
}

}  // namespace

bool AccessTable::admits(std::string_view key, std::string_view window_label,
                         std::string_view page_url) const {
  return std::ranges::any_of(capabilities_, [&](const Capability& cap) {
    return cap.commands.contains(key) &&
           std::ranges::find(cap.windows, window_label) != cap.windows.end() &&
           fits_context(cap, page_url);
  });
}

hx::Result<void> AccessTable::check(std::string_view key, std::string_view window_label,
                                    std::string_view page_url) const {
  if (admits(key, window_label, page_url)) return {};
  return hx::fail(access_refusal(key));
}

}  // namespace hx::fw
