#pragma once
// The text `--help` prints: the arguments the executable takes, the environment it reads and
// where it logs.
#include <string>
#include <string_view>

namespace hx::shell {

// `product` names the application, `app_id` is its identifier (the log folder's name).
std::string usage_text(std::string_view product, std::string_view app_id);

}  // namespace hx::shell
