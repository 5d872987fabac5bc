#pragma once
// The links of the application's own schemes among its arguments ("halvanth:..."), which a
// launch hands to the running instance, the deep-link module reports and a restart drops as
// spent. The schemes are the configuration's (AppConfig::deep_link_schemes).
#include <string>
#include <string_view>
#include <vector>

namespace hx::fw {

// The argument that lets a WebDriver session drive the application; a restart keeps it.
inline constexpr std::string_view kAutomationArgument = "--automation";

// True when `arg` is a link of one of `schemes`: the scheme in any case, then ':' (the bare
// "halvanth:" included). An argument that merely holds the scheme later on is none.
bool is_scheme_link(const std::vector<std::string>& schemes, std::string_view arg);

// `argv` without its links, for a restart; argv[0] (the program) is always kept.
std::vector<std::string> without_link_arguments(const std::vector<std::string>& schemes,
                                                const std::vector<std::string>& argv);

}  // namespace hx::fw
