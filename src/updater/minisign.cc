/*
 * Parses minisign public keys and signature files from base64 text and checks them with
 * libsodium's Ed25519 and BLAKE2b. A caller parses both and runs check_signature_key before
 * reading the file. It then hashes the file as it arrives with FileHasher and passes the hash,
 * plus the file for the legacy form, to verify_file. Each parse step checks decoded sizes before
 * copy_into copies fixed-length fields.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/base64.h"

namespace hx::updater {
namespace {

constexpr std::string_view kMalformedKey = "update signing key is malformed";
constexpr std::string_view kMalformedSignature = "update signature is malformed";
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// FileHasher keeps the libsodium state in its own 384-byte buffer, and this fails the build if the
// state would not fit.
static_assert(sizeof(crypto_generichash_state) <= 384);

void init_sodium() {
  // A function-local static runs sodium_init once, on first use from any entry point.
  static const int ready = sodium_init();
  (void)ready;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

std::optional<PublicKey> key_from_line(std::string_view line) {
  auto raw = hx::base64_decode(line);
  // A key line decodes to 42 bytes: "Ed", an 8-byte key id and a 32-byte Ed25519 key.
  if (!raw || raw->size() != 2 + kKeyIdBytes + 32 || !raw->starts_with("Ed")) return std::nullopt;
  PublicKey key;
  copy_into(key.key_id, std::string_view(*raw).substr(2, kKeyIdBytes));
  copy_into(key.key, std::string_view(*raw).substr(2 + kKeyIdBytes));
  return key;
}

}  // namespace

hx::Result<PublicKey> parse_public_key(std::string_view setting) {
  // A bare key line is tried first; only if that fails is the setting decoded as a whole file.
  if (auto key = key_from_line(setting)) return *key;
  auto file = hx::base64_decode(setting);
  if (!file) return hx::fail(std::string(kMalformedKey));
  const auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return hx::fail(std::string(kMalformedKey));
  if (auto key = key_from_line(lines[1])) return *key;
  return hx::fail(std::string(kMalformedKey));
}

hx::Result<Signature> parse_signature(std::string_view base64_file) {
  auto file = hx::base64_decode(base64_file);
  if (!file) return hx::fail(std::string(kMalformedSignature));
  const auto lines = lines_of(*file);
  // A signature file has four lines: untrusted comment, file signature, trusted comment and global
  // signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return hx::fail(std::string(kMalformedSignature));
  }
  auto main = hx::base64_decode(lines[1]);
  auto global = hx::base64_decode(lines[3]);
  // The file signature decodes to 74 bytes: two algorithm bytes, the 8-byte key id and a 64-byte
  // signature.
  if (!main || main->size() != 2 + kKeyIdBytes + 64 || !global || global->size() != 64) {
    return hx::fail(std::string(kMalformedSignature));
  }
  Signature sig;
  const std::string_view alg = std::string_view(*main).substr(0, 2);
  if (alg == "ED") {
    sig.prehashed = true;
  } else if (alg == "Ed") {
    sig.prehashed = false;
  } else {
    return hx::fail(std::string(kMalformedSignature));
  }
  copy_into(sig.key_id, std::string_view(*main).substr(2, kKeyIdBytes));
  copy_into(sig.file_signature, std::string_view(*main).substr(2 + kKeyIdBytes));
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(sig.global_signature, *global);
  return sig;
}

hx::Result<void> check_signature_key(const Signature& signature, const PublicKey& key) {
  init_sodium();
  if (signature.key_id != key.key_id) {
    return hx::fail("update signature was made with another key");
  }
  // The global signature covers the 64 file-signature bytes followed by the trusted comment text,
  // so a change to either makes it fail.
  std::string signed_text(reinterpret_cast<const char*>(signature.file_signature.data()),
                          signature.file_signature.size());
  signed_text += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_text.data()),
                                  signed_text.size(), key.key.data()) != 0) {
    return hx::fail("update signature's trusted comment does not verify");
  }
  return {};
}

hx::Result<void> verify_file(const Signature& signature, const PublicKey& key, const FileHash& hash,
                             std::string_view file) {
  init_sodium();
  const auto* message =
      signature.prehashed ? hash.data() : reinterpret_cast<const unsigned char*>(file.data());
  // In the prehashed form the 64-byte hash is what was signed; otherwise the whole file is passed.
  const auto length = signature.prehashed ? hash.size() : file.size();
  if (crypto_sign_verify_detached(signature.file_signature.data(), message, length, key.key.data()) != 0) {
    return hx::fail("update signature does not verify");
  }
  return {};
}

FileHasher::FileHasher() {
  init_sodium();
  // No key and a 64-byte output give plain BLAKE2b-512.
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_.data()), nullptr, 0,
                          kFileHashBytes);
}

void FileHasher::update(std::string_view bytes) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

FileHash FileHasher::finish() {
  FileHash hash{};
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_.data()), hash.data(),
                           hash.size());
  return hash;
}

}  // namespace hx::updater
