#pragma once
// The access check of the command bridge: deny by default; a call is admitted when an entry
// of its command key names the calling window and fits the page it shows.
#include <string>
#include <string_view>

#include "framework/config_types.h"
#include "platform/result.h"

namespace hx::fw {

// "plugin:" + module + "|" + command.
std::string plugin_key(std::string_view module, std::string_view command);

// "Command {key} not allowed by ACL".
std::string access_refusal(std::string_view key);

// Whether a page URL is one that `pages` covers for the given service domain.
bool fits_pages(PageScope pages, std::string_view page_url, std::string_view service_domain);

class AccessTable {
 public:
  AccessTable() = default;
  explicit AccessTable(AccessControl control);

  // `page_url` is the calling web view's committed URL.
  bool admits(std::string_view key, std::string_view window_label, std::string_view page_url) const;
  // The same, with the refusal text as the error.
  hx::Result<void> check(std::string_view key, std::string_view window_label,
                         std::string_view page_url) const;

  // A module's global scope; empty lists when the build granted it none.
  const Scope& global_scope(std::string_view module) const;

 private:
  AccessControl control_;
};

}  // namespace hx::fw
