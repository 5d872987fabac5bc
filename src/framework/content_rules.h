#pragma once
// The content rules a window's web view applies to its loads, as the JSON rule list WebKit
// compiles. Toolkit-free, so the rule text is tested without a display.
#include <string>
#include <string_view>
#include <vector>

namespace hx::fw {

// `text` as a URL filter that matches it literally: the special characters of the filters'
// regular-expression subset are escaped.
std::string literal_url_filter(std::string_view text);

// A rule list that blocks every main-frame document whose URL matches one of `url_filters`
// (case-sensitive); documents of frames inside a page are left alone. An empty list for none.
std::string main_frame_block_rules(const std::vector<std::string>& url_filters);

}  // namespace hx::fw
