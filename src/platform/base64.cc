#include "platform/base64.h"

#include <sodium.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace hx {

std::string base64_encode(std::string_view bytes) {
  std::string out;
  base64_append(out, bytes);
  return out;
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit group: one lookup writes half of a 3-byte group.
constexpr std::array<std::uint16_t, 4096> make_pairs() {
  std::array<std::uint16_t, 4096> pairs{};
  for (std::size_t v = 0; v < pairs.size(); ++v) {
    const auto first = static_cast<unsigned char>(kAlphabet[v >> 6]);
    const auto second = static_cast<unsigned char>(kAlphabet[v & 63]);
    pairs[v] = static_cast<std::uint16_t>(first | second << 8);  // in memory order on little-endian
  }
  return pairs;
}
constexpr auto kPairs = make_pairs();

// Writes the Base64 of `n` bytes at `in` to `out` (4 characters per started 3 bytes).
// libsodium's encoder runs in constant time, at some 70 instructions a byte: command output
// and results are tens of megabytes of Base64 and hold nothing secret.
void encode(const unsigned char* in, std::size_t n, char* out) {
  const auto put = [&out](unsigned v) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out, &kPairs[v], 2);
    } else {
      out[0] = kAlphabet[v >> 6];
      out[1] = kAlphabet[v & 63];
    }
    out += 2;
  };
  if constexpr (std::endian::native == std::endian::little) {
    // Six bytes at a time from one eight-byte load, eight characters in one store.
    for (; n >= 8; n -= 6, in += 6) {
      std::uint64_t word;
      std::memcpy(&word, in, sizeof word);
      word = __builtin_bswap64(word);
      const std::uint64_t chars = std::uint64_t{kPairs[(word >> 52) & 0xFFF]} |
                                  std::uint64_t{kPairs[(word >> 40) & 0xFFF]} << 16 |
                                  std::uint64_t{kPairs[(word >> 28) & 0xFFF]} << 32 |
                                  std::uint64_t{kPairs[(word >> 16) & 0xFFF]} << 48;
      std::memcpy(out, &chars, sizeof chars);
      out += sizeof chars;
    }
  }
  for (; n >= 3; n -= 3, in += 3) {
    const unsigned v = static_cast<unsigned>(in[0]) << 16 | static_cast<unsigned>(in[1]) << 8 | in[2];
    put(v >> 12);
    put(v & 0xFFF);
  }
  if (n == 0) return;
  const unsigned v = static_cast<unsigned>(in[0]) << 16 | (n == 2 ? static_cast<unsigned>(in[1]) << 8 : 0u);
  out[0] = kAlphabet[v >> 18];
  out[1] = kAlphabet[(v >> 12) & 63];
  out[2] = n == 2 ? kAlphabet[(v >> 6) & 63] : '=';
  out[3] = '=';
}

}  // namespace

void base64_append(std::string& out, std::string_view bytes) {
  const std::size_t at = out.size();
  const std::size_t room = (bytes.size() + 2) / 3 * 4;
  // The length returned is the one asked for: g++ 12's library hands the operation the
  // capacity instead.
  out.resize_and_overwrite(at + room, [&](char* data, std::size_t) {
    encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), data + at);
    return at + room;
  });
}

std::optional<std::string> base64_decode(std::string_view text) {
  // libsodium 1.0.18 reads every byte above 0x7f as "/": those are refused here first.
  for (const char c : text) {
    if (static_cast<unsigned char>(c) > 0x7f) return std::nullopt;
  }
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

}  // namespace hx
