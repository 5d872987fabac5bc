#pragma once
// Signed releases: a public key and a detached signature in the minisign formats, checked with
// Ed25519. The pre-hashed form ("ED") signs the file's BLAKE2b-512; the legacy form ("Ed")
// signs the file itself. A trusted comment is bound to the signature by a second, global
// signature.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace hx::updater {

inline constexpr std::size_t kKeyIdBytes = 8;
inline constexpr std::size_t kFileHashBytes = 64;  // BLAKE2b-512

struct PublicKey {
  std::array<std::uint8_t, kKeyIdBytes> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"; false for legacy "Ed"
  std::array<std::uint8_t, kKeyIdBytes> key_id{};
  std::array<std::uint8_t, 64> file_signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

using FileHash = std::array<std::uint8_t, kFileHashBytes>;

// The key as configured: the base64 of a whole public-key file (the usual setting), or its
// key line alone.
hx::Result<PublicKey> parse_public_key(std::string_view setting);

// The base64 of a whole signature file, as a release manifest carries it. Anything malformed
// is refused.
hx::Result<Signature> parse_signature(std::string_view base64_file);

// Same key id, and the trusted comment's global signature verifies: the checks that do not
// read the file.
hx::Result<void> check_signature_key(const Signature& signature, const PublicKey& key);

// The file's own signature: over `hash` ("ED") or over `file` ("Ed"; only read in that case).
hx::Result<void> verify_file(const Signature& signature, const PublicKey& key, const FileHash& hash,
                             std::string_view file);

// Incremental BLAKE2b-512 of a file as it arrives.
class FileHasher {
 public:
  FileHasher();
  void update(std::string_view bytes);
  FileHash finish();

 private:
  alignas(64) std::array<unsigned char, 384> state_{};
};

}  // namespace hx::updater
