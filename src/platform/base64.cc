#include "platform/base64.h"

#include <sodium.h>

namespace hx {

std::string base64_encode(std::string_view bytes) {
  std::string out;
  base64_append(out, bytes);
  return out;
}

void base64_append(std::string& out, std::string_view bytes) {
  constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
  const std::size_t at = out.size();
  const std::size_t room = sodium_base64_ENCODED_LEN(bytes.size(), variant);
  out.resize(at + room);
  sodium_bin2base64(out.data() + at, room, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(out.size() - 1);  // the terminating NUL
}

std::optional<std::string> base64_decode(std::string_view text) {
  // libsodium 1.0.18 reads every byte above 0x7f as "/": those are refused here first.
  for (const char c : text) {
    if (static_cast<unsigned char>(c) > 0x7f) return std::nullopt;
  }
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

}  // namespace hx
