#pragma once
// The native reading of a value a page posted to the bridge's message handler, as WebKit hands
// it over. Its own header so that tests and benchmarks reach it without the framework's core.
#include <jsc/jsc.h>

#include <string_view>

#include "framework/bridge_script.h"

namespace hx::fw {

// Reads `value` as the bridge message of the view whose key is `key` (read_bridge_message):
// a value that is not text, or a text that does not start with the key, is refused naming no
// command at a cost that does not grow with its size.
hx::Result<BridgeRequest> read_posted_message(JSCValue* value, std::string_view key);

}  // namespace hx::fw
