// The deep-link module's reader: the links of our scheme the app was launched with.
#include "config/plugin_settings.h"
#include "framework/modules/modules.h"

namespace hx::fw::detail {

nlohmann::json launch_links(const std::vector<std::string>& argv) {
  const std::string prefix = std::string(hx::config::kDeepLinkScheme) + ":";
  nlohmann::json links = nlohmann::json::array();
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg.size() < prefix.size()) continue;
    // Schemes are case-insensitive.
    const bool ours = std::equal(prefix.begin(), prefix.end(), arg.begin(), [](char a, char b) {
      return a == std::tolower(static_cast<unsigned char>(b));
    });
    if (ours) links.push_back(arg);
  }
  return links.empty() ? nlohmann::json(nullptr) : links;
}

const CommandTable& deep_link_commands() {
  static const CommandTable table(
      {
          {.name = "get_current",
           .body = [](const CallContext& call) -> Answer { return launch_links(core_of(call).argv); }},
      },
      module_refusals());
  return table;
}

}  // namespace hx::fw::detail
