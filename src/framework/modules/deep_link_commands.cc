// The deep-link module's reader: the links of our schemes the app was launched with.
#include "framework/link_arguments.h"
#include "framework/modules/modules.h"

namespace hx::fw::detail {

nlohmann::json launch_links(const std::vector<std::string>& schemes, const std::vector<std::string>& argv) {
  nlohmann::json links = nlohmann::json::array();
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (is_scheme_link(schemes, argv[i])) links.push_back(argv[i]);
  }
  return links.empty() ? nlohmann::json(nullptr) : links;
}

const CommandTable& deep_link_commands() {
  static const CommandTable table(
      {
          {.name = "get_current",
           .body = [](const CallContext& call) -> Answer {
             return launch_links(core_of(call).config.deep_link_schemes, core_of(call).argv);
           }},
      },
      module_refusals());
  return table;
}

}  // namespace hx::fw::detail
