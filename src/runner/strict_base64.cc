#include "runner/strict_base64.h"

#include <array>
#include <cstdint>

#include <fmt/core.h>

namespace hx::runner {
namespace {

constexpr std::uint8_t kInvalid = 0xff;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return t;
}
constexpr auto kTable = make_table();

hx::unexpected<std::string> invalid_symbol(std::size_t offset, unsigned char byte) {
  return hx::fail(fmt::format("Invalid symbol {}, offset {}.", byte, offset));
}

}  // namespace

// The order of the checks decides which fault is named when an input has several, so it
// follows a fixed scan: a stray last byte first, then every full group from the left, then
// the final group with its padding.
hx::Result<std::string> decode_base64_strict(std::string_view text) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t len = text.size();
  const std::size_t rem = len % 4;
  if (rem == 1 && in[len - 1] != kPad && kTable[in[len - 1]] == kInvalid) {
    return invalid_symbol(len - 1, in[len - 1]);
  }
  // Every complete group but the last one, which may carry padding.
  std::size_t body = len - rem;
  if (rem == 0) body = body >= 4 ? body - 4 : 0;

  std::string out;
  out.resize(body / 4 * 3 + 3);
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  std::size_t n = 0;
  for (std::size_t i = 0; i < body; i += 4) {
    const std::uint8_t a = kTable[in[i]], b = kTable[in[i + 1]], c = kTable[in[i + 2]], d = kTable[in[i + 3]];
    if (((a | b | c | d) & 0x80) != 0) {  // valid symbols are below 64
      for (std::size_t k = 0; k < 4; ++k) {
        if (kTable[in[i + k]] == kInvalid) return invalid_symbol(i + k, in[i + k]);
      }
    }
    const std::uint32_t v =
        (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | std::uint32_t{d};
    o[n++] = static_cast<unsigned char>(v >> 16);
    o[n++] = static_cast<unsigned char>(v >> 8);
    o[n++] = static_cast<unsigned char>(v);
  }

  // The final group: up to four symbols, padding only at its end and only after two symbols.
  std::array<std::uint8_t, 4> morsels{};
  std::size_t morsel_count = 0, pad_count = 0, first_pad = 0;
  unsigned char last_symbol = 0;
  for (std::size_t k = 0; body + k < len; ++k) {
    const unsigned char ch = in[body + k];
    if (ch == kPad) {
      if (k < 2) return invalid_symbol(body + k, ch);
      if (pad_count == 0) first_pad = k;
      ++pad_count;
      continue;
    }
    if (pad_count > 0) return invalid_symbol(body + first_pad, kPad);
    last_symbol = ch;
    if (kTable[ch] == kInvalid) return invalid_symbol(body + k, ch);
    morsels[morsel_count++] = kTable[ch];
  }
  if (len != 0 && morsel_count < 2) {
    return hx::fail(fmt::format("Invalid input length: {}", body + morsel_count));
  }
  if ((pad_count + morsel_count) % 4 != 0) return hx::fail("Invalid padding");

  const std::size_t tail_bytes = morsel_count * 6 / 8;
  const std::uint32_t tail = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                             (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
  const std::uint32_t unused_bits = ~std::uint32_t{0} >> (tail_bytes * 8);
  if ((tail & unused_bits) != 0) {
    return hx::fail(fmt::format("Invalid last symbol {}, offset {}.", last_symbol, body + morsel_count - 1));
  }
  for (std::size_t k = 0; k < tail_bytes; ++k) {
    o[n++] = static_cast<unsigned char>(tail >> (24 - 8 * k));
  }
  out.resize(n);
  return out;
}

}  // namespace hx::runner
