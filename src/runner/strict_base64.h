#pragma once
// Strict standard Base64 decoding (RFC 4648 alphabet, canonical "=" padding, no stray bits,
// no white space) whose failures carry the texts the service expects to read back.
#include <string>
#include <string_view>

#include "platform/result.h"

namespace hx::runner {

// The decoded bytes, or one of: "Invalid symbol {byte}, offset {i}.",
// "Invalid input length: {n}", "Invalid last symbol {byte}, offset {i}.", "Invalid padding".
hx::Result<std::string> decode_base64_strict(std::string_view text);

}  // namespace hx::runner
