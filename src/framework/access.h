#pragma once
// The access check of the command bridge: deny by default; a call is admitted when a
// capability names the calling window, fits the page's context and grants the command key.
#include <string>
#include <string_view>
#include <vector>

#include "framework/config_types.h"
#include "platform/result.h"

namespace hx::fw {

// "plugin:" + module + "|" + command.
std::string plugin_key(std::string_view module, std::string_view command);

// "Command {key} not allowed by ACL".
std::string access_refusal(std::string_view key);

class AccessTable {
 public:
  AccessTable() = default;
  explicit AccessTable(std::vector<Capability> capabilities);

  // `page_url` is the calling web view's committed URL, classified with
  // hx::origins::classify against each capability's remote domain.
  bool admits(std::string_view key, std::string_view window_label,
              std::string_view page_url) const;
  // The same, with the refusal text as the error.
  hx::Result<void> check(std::string_view key, std::string_view window_label,
                         std::string_view page_url) const;

 private:
  std::vector<Capability> capabilities_;
};

}  // namespace hx::fw
