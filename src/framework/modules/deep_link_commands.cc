// The deep-link module's reader: the links of our schemes the app was launched with.
#include "framework/link_arguments.h"
#include "framework/modules/modules.h"

namespace hx::fw::detail {

nlohmann::json launch_links(const std::vector<std::string>& schemes,
                            const std::vector<std::string>& argv) {
  nlohmann::json links = nlohmann::json::array();
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (is_scheme_link(schemes, argv[i])) links.push_back(argv[i]);
  }
  return links.empty() ? nlohmann::json(nullptr) : links;
}

bool handle_deep_link(Core& core, WindowEntry&, std::string_view command, const Call&,
                      const Reply& reply) {
  if (command != "get_current") return false;
  reply.resolve(launch_links(core.config.deep_link_schemes, core.argv));
  return true;
}

}  // namespace hx::fw::detail
