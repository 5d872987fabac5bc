#include "framework/posted_message.h"

#include "framework/access.h"

namespace hx::fw {
namespace {

// The text of a JavaScript string, NUL bytes and all.
std::string text_of(JSCValue* string) {
  GBytes* bytes = jsc_value_to_string_as_bytes(string);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data != nullptr ? data : "", size);
  g_bytes_unref(bytes);
  return text;
}

}  // namespace

// WebKit has copied the posted value once already; a message that is not the bridge's must
// cost nothing more that grows with its size, or a flood of large ones from a frame holds the
// GTK thread. So the key is looked for in the text's first characters alone, sliced in the
// value's own context, and only a keyed text is converted whole.
hx::Result<BridgeRequest> read_posted_message(JSCValue* value, std::string_view key) {
  // Anything but text was not posted by the bridge: converting it would run its own code
  // (a getter, toJSON) and take as long as it is large.
  if (!jsc_value_is_string(value)) return hx::fail(access_refusal({}));
  JSCValue* head = jsc_value_object_invoke_method(value, "slice", G_TYPE_INT, 0, G_TYPE_INT,
                                                  static_cast<int>(key.size()), G_TYPE_NONE);
  const bool keyed = jsc_value_is_string(head) && starts_with_bridge_key(text_of(head), key);
  g_object_unref(head);
  if (!keyed) return hx::fail(access_refusal({}));
  return read_bridge_message(text_of(value), key);
}

}  // namespace hx::fw
