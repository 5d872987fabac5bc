/*
 * Builds the script injected at each page load: a fetch wrapper that points API calls at the
 * loopback proxy, and a global that holds the local relay's base. on_page_load returns nothing for
 * foreign pages. For other pages it reads the proxy endpoint and the relay port anew and hands
 * both to page_load_script, which adds each part only when its value is known.
 */
#include "shell/page_load_hook.h"

#include <nlohmann/json.hpp>

#include "auth_proxy/auth_proxy.h"
#include "halvanth/build_settings.h"
#include "platform/origins.h"
#include "shell/local_relay.h"

namespace hx::shell {
namespace {

// A JavaScript string literal; JSON's escaping of quotes, backslashes and control
// characters is valid JavaScript.
std::string js_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// The base literal is spliced in twice: after the head for window.__HX_API_BASE__, and after the
// middle as B. A later run therefore updates the global, but the wrapper keeps the B of its first
// run.
constexpr std::string_view kApiScriptHead = R"JS((function () {
  window.__HX_API_BASE__ = )JS";

constexpr std::string_view kApiScriptMiddle = R"JS(;
  if (window.__hxFetchPatched) return;
  window.__hxFetchPatched = true;
  var B = )JS";

// Only URLs beginning with /api/ or /auth/ get the base prefixed; absolute URLs pass through. A
// Request object is rebuilt on the new URL with its own settings. Any exception while rewriting
// leaves the input unchanged.
constexpr std::string_view kApiScriptTail = R"JS(;
  var orig = window.fetch.bind(window);
  function isApi(u) { return u.indexOf("/api/") === 0 || u.indexOf("/auth/") === 0; }
  window.fetch = function (input, init) {
    try {
      if (typeof input === "string" && isApi(input)) {
        input = B + input;
      } else if (input !== null && typeof input === "object" && typeof input.url === "string" &&
                 isApi(input.url)) {
        input = new Request(B + input.url, input);
      }
    } catch (e) {}
    return orig(input, init);
  };
})();)JS";

std::string guarded(const std::string& script) { return "try {\n" + script + "\n} catch (e) {}\n"; }

// The proxy serves only requests under its secret segment, so the base ends in it.
std::string api_base(const hx::auth_proxy::ProxyEndpoint& proxy) {
  return loopback_base(proxy.port) + "/" + proxy.secret;
}

}  // namespace

std::string api_script(std::string_view base) {
  const std::string literal = js_string(base);
  std::string script;
  script.append(kApiScriptHead)
      .append(literal)
      .append(kApiScriptMiddle)
      .append(literal)
      .append(kApiScriptTail);
  return script;
}

std::string relay_script(std::uint16_t port) {
  return "window.__HX_LOCAL_RELAY__ = " + js_string(loopback_base(port)) + ";";
}

std::string page_load_script(const std::optional<hx::auth_proxy::ProxyEndpoint>& proxy,
                             std::optional<std::uint16_t> relay_port) {
  std::string script;
  if (proxy) script += guarded(api_script(api_base(*proxy)));
  if (relay_port) script += guarded(relay_script(*relay_port));
  return script;
}

// The window label is unused; only the page's URL decides whether anything is injected.
std::string on_page_load(hx::fw::AppHandle app, const std::string& /*window_label*/, const std::string& url) {
  if (hx::platform::classify_page(url, hx::settings::kServiceDomain) == hx::platform::PageContext::Foreign)
    return {};
  return page_load_script(hx::auth_proxy::proxy_endpoint(), local_relay_port(app.home_dir()));
}

}  // namespace hx::shell
