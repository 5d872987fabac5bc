#pragma once
// The links of the application's own schemes among its arguments ("halvanth:..."), which a
// launch hands to the running instance and which are spent once handled.
#include <string>
#include <string_view>
#include <vector>

namespace hx::fw {

// True when `arg` is a link of one of `schemes`: the scheme in any case, then ':'.
bool is_link_argument(const std::vector<std::string>& schemes, std::string_view arg);

// `argv` without its link arguments, for a restart; argv[0] (the program) is always kept.
std::vector<std::string> without_link_arguments(const std::vector<std::string>& schemes,
                                                const std::vector<std::string>& argv);

}  // namespace hx::fw
