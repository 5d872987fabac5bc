#pragma once
// Standard padded Base64 (RFC 4648 section 4), the encoding every wire format here uses.
#include <optional>
#include <string>
#include <string_view>

namespace hx {

std::string base64_encode(std::string_view bytes);
// The same text appended to `out`, so that a message is written in one sweep.
void base64_append(std::string& out, std::string_view bytes);
// Strict decoding: padding required, no white space; nullopt on any fault.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace hx
