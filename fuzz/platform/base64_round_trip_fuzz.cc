// The strict padded decoder against the encoder: whatever decodes re-encodes to the very same
// text (strict means one spelling per byte string), and any bytes encode to a text that
// decodes back to them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (const auto decoded = hx::base64_decode(input)) {
    if (decoded->size() > input.size() / 4 * 3) std::abort();
    if (hx::base64_encode(*decoded) != input) std::abort();
  }

  const auto encoded = hx::base64_encode(input);
  const auto back = hx::base64_decode(encoded);
  if (!back || *back != input) std::abort();
  return 0;
}
