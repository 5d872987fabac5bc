/*
 * Names the origin of a download URL for the log, and hooks the core's web context so that every
 * download is cancelled as it starts and logged by that origin.
 */
#include "framework/web_downloads.h"

#include <spdlog/spdlog.h>

#include "framework/core.h"
#include "platform/app_log.h"
#include "platform/origins.h"

namespace hx::fw {

std::string download_origin(std::string_view url) {
  if (url.starts_with("blob:")) url.remove_prefix(5);
  if (const auto parsed = hx::platform::parse_url(url); parsed && !parsed->host.empty()) {
    std::string origin = parsed->scheme + "://" + parsed->host;
    if (parsed->port) origin += ":" + *parsed->port;
    return origin;
  }
  // Without a host, the scheme and its colon are kept: "data:text/plain,x" gives "data:".
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "an unknown origin";
  return std::string(url.substr(0, colon + 1));
}

namespace detail {
namespace {

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // Cancelled before WebKit picks a destination, so nothing is written or replaced.
  webkit_download_cancel(download);
  // The URI may be null; the empty text it becomes is logged as "an unknown origin".
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  hx::app_log(spdlog::level::warn, "download refused: {}", download_origin(uri != nullptr ? uri : ""));
}

}  // namespace

void refuse_downloads(Core& core) {
  g_signal_connect(core.context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace detail
}  // namespace hx::fw
