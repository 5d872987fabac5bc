// The strict Base64 decoder of uploads: what it accepts is exactly the canonical encoding
// (encoding the bytes gives the text back, and the platform decoder agrees), and every
// refusal is one of its four texts naming a byte and an offset that are really there.
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/base64.h"
#include "runner/strict_base64.h"

namespace {

using hx::fuzz::check;

bool in_alphabet(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

void check_refusal(std::string_view text, const std::string& error) {
  static const std::regex symbol(R"(Invalid (last )?symbol (\d+), offset (\d+)\.)");
  static const std::regex length(R"(Invalid input length: (\d+))");
  std::smatch m;
  if (std::regex_match(error, m, symbol)) {
    const std::size_t offset = std::stoull(m[3]);
    check(offset < text.size(), "refusal names an offset past the text", error);
    const auto byte = static_cast<unsigned char>(text[offset]);
    check(std::stoull(m[2]) == byte, "refusal names a byte other than the one at its offset", error);
    if (m[1].matched) {
      // The last symbol carries bits that the padding throws away.
      check(in_alphabet(byte), "a last symbol refused that is not a symbol", error);
    } else {
      check(!in_alphabet(byte), "a symbol of the alphabet refused as invalid", error);
    }
    return;
  }
  if (std::regex_match(error, m, length)) {
    check(std::stoull(m[1]) <= text.size(), "refusal names a length past the text", error);
    return;
  }
  check(error == "Invalid padding", "refusal outside its list", error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = hx::runner::decode_base64_strict(text);
  auto platform = hx::base64_decode(text);
  if (!decoded) {
    check_refusal(text, decoded.error());
    check(!platform.has_value(), "the platform decoder reads a text the strict one refuses");
    return 0;
  }
  check(hx::base64_encode(*decoded) == text, "decoded bytes do not encode back to the text");
  check(platform.has_value() && *platform == *decoded, "the platform decoder reads the text differently");
  return 0;
}
