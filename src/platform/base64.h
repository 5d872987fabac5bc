#pragma once
// Standard padded Base64 (RFC 4648 section 4), the encoding every wire format here uses.
#include <optional>
#include <string>
#include <string_view>

namespace hx {

std::string base64_encode(std::string_view bytes);
// Strict decoding: padding required, no white space; nullopt on any fault.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace hx
