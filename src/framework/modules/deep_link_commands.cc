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

bool handle_deep_link(Core& core, WindowEntry&, std::string_view command, const Call&,
                      const Reply& reply) {
  if (command != "get_current") return false;
  reply.resolve(launch_links(core.argv));
  return true;
}

}  // namespace hx::fw::detail
