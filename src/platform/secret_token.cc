/*
 * Makes per-launch random secrets as lowercase hex with libsodium, and compares a presented value
 * with a secret without stopping at the first differing byte.
 */
#include "platform/secret_token.h"

#include <sodium.h>

#include <array>
#include <cstdlib>

namespace hx::platform {

std::string new_secret_token() {
  if (sodium_init() < 0) std::abort();
  std::array<unsigned char, kSecretTokenBytes> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::array<char, kSecretTokenBytes * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  // The raw random bytes are wiped before they leave scope; only the hex copy is returned.
  sodium_memzero(bytes.data(), bytes.size());
  return std::string(hex.data(), kSecretTokenBytes * 2);
}

bool same_secret(std::string_view given, std::string_view secret) {
  if (given.size() != secret.size() || secret.empty()) return false;
  return sodium_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

}  // namespace hx::platform
