#pragma once
// Web pages never download files: no feature of the app needs it, and WebKit's default would
// save any attachment a page (or a hidden frame of one) sends into the user's folders.
#include <string>
#include <string_view>

namespace hx::fw {

// What the refusal names of a download's URL: its scheme, host and port ("https://a.example",
// "http://127.0.0.1:8080"); a blob URL by the origin inside it; a URL without a host by its
// scheme ("data:"); "an unknown origin" when there is not even a scheme.
std::string download_origin(std::string_view url);

namespace detail {
struct Core;
// Every download a page starts on the core's web context is cancelled and logged.
void refuse_downloads(Core& core);
}  // namespace detail

}  // namespace hx::fw
