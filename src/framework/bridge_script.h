#pragma once
// The page side of the command bridge and the script texts the framework injects, plus the
// native reading of a bridge message. No WebKit here, so all of it is testable headless.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace hx::fw {

// Name of the script-message handler the bridge posts to.
inline constexpr std::string_view kBridgeHandler = "hxbridge";

// A fresh random key (64 hex digits) for one web view's bridge.
std::string new_bridge_key();

struct BridgeScriptOptions {
  std::string key;
  std::string window_label;
  std::string service_domain;  // whose https pages, with our asset origin, get the bridge
  bool drag_drop = true;       // keep dropped files from navigating the page away
};

// The document-start script of every top-level page: in a document of our asset origin or of
// the service's https pages (guarded_page_script's rule) it defines window.__HX__ with the key
// inside its closure; anywhere else it does nothing.
std::string bridge_script(const BridgeScriptOptions& options);

// The eleven global interface scripts as a web view adds them, in order: bridge_script, then
// each plug-in's script under the same document check.
std::vector<std::string> interface_script_texts(const BridgeScriptOptions& options);

// What a trusted document's location.protocol and location.host read.
struct PageOrigin {
  std::string protocol;  // "hxapp:", "https:"
  std::string host;
};

// The origin of `url` when it is a trusted page (our asset origin, or an https page of
// `domain` or a sub-host); nullopt for any other URL.
std::optional<PageOrigin> trusted_page_origin(std::string_view url, std::string_view domain);

// A native-side call to the page's listeners of `event`, run only while the document showing
// is of `page` (the committed trusted one): a document of any other origin that defines
// window.__HX__ itself gets neither the key nor the payload. Bytes of the payload's texts that
// are not UTF-8 arrive as U+FFFD.
std::string event_script(std::string_view key, const PageOrigin& page, std::string_view event,
                         const nlohmann::json& payload);

// Wraps `script` so that it runs only when the document's own URL is our asset origin or an
// https page of `domain` or a sub-host (default port, no user info) - the same rule as
// hx::platform::classify_page, checked by the document itself at document start.
std::string guarded_page_script(std::string_view script, std::string_view domain);

struct BridgeRequest {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  std::string refusal;  // set when the arguments cannot be read: the call's answer
};

// "invalid arguments for command {command}: {reason}"
std::string invalid_args_refusal(std::string_view command, std::string_view reason);

// True when `text` starts with the view's `key` (compared in constant time; an empty key
// matches nothing).
bool starts_with_bridge_key(std::string_view text, std::string_view key);

// Reads one posted message: the view's key, then the JSON text {"c": command, "a": args}, the
// arguments themselves a JSON text (or an object). A message that does not start with the
// key (a sub-frame cannot know it) is refused with the access check's text naming no command,
// and nothing after the key's place is read; so is a keyed one whose rest is no JSON object.
// Arguments that are no object count as an empty object; arguments that do not parse give the
// request a refusal. Lone UTF-16 surrogates anywhere read as U+FFFD.
hx::Result<BridgeRequest> read_bridge_message(std::string_view message, std::string_view key);

}  // namespace hx::fw
