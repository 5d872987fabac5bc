#pragma once
// The page-load hook: at every load start of a trusted document it gives the page the
// loopback proxy's base (window.__HX_API_BASE__) with a fetch wrapper that sends relative
// "/api/" and "/auth/" requests there, and the local relay's base (window.__HX_LOCAL_RELAY__)
// when the core's port file names a port.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth_proxy/auth_proxy.h"
#include "framework/app.h"

namespace hx::shell {

// Sets the base on every run; wraps window.fetch once per document (window.__hxFetchPatched).
std::string api_script(std::string_view base);
std::string relay_script(std::uint16_t port);

// The text injected for one load: the API script when the proxy's endpoint is known, then the
// relay assignment when a relay port is known; each guarded so one failing never stops the other.
std::string page_load_script(const std::optional<hx::auth_proxy::ProxyEndpoint>& proxy,
                             std::optional<std::uint16_t> relay_port);

// The framework's hook. Pages of any origin other than our asset origin and the service's
// https pages get nothing. The port file is read anew on every call.
std::string on_page_load(hx::fw::AppHandle app, const std::string& window_label, const std::string& url);

}  // namespace hx::shell
