// The update manifest and signature readers against plain readings of their formats, and the
// signature check against tampering. The first input byte picks what the rest is:
//   0: a manifest: a reading that succeeds names what a plain JSON lookup names;
//   1: the base64 of a signature file: a reading that succeeds holds what a plain reading of
//      the four lines holds;
//   2: a public-key setting, likewise;
//   3: a tampering: a valid signature file made here with one byte of its signed lines
//      changed (where and to what, from the input) is never accepted for the file it signed.
// Memory: a few copies of one input (-rss_limit_mb=256).
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "platform/base64.h"
#include "updater/manifest.h"
#include "updater/minisign.h"

namespace {

using hx::fuzz::check;
using nlohmann::json;

// Strict padded base64, read the plain way: groups of four, '=' only at the end, and the
// bits the padding leaves unused all zero.
std::optional<std::string> plain_base64(std::string_view text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    std::uint32_t group = 0;
    int pads = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = text[at + i];
      if (c == '=' && last && i >= 2) {
        ++pads;
        group <<= 6;
        continue;
      }
      const auto value = kAlphabet.find(c);
      if (pads > 0 || value == std::string_view::npos) return std::nullopt;
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    const int bytes = 3 - pads;
    if (pads > 0 && (group & ((1u << (8 * pads)) - 1)) != 0) return std::nullopt;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((group >> (16 - 8 * i)) & 0xFF);
  }
  return out;
}

// The file's lines without their line ends ("\n" or "\r\n"), blank lines at the end left out.
std::vector<std::string_view> plain_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

template <std::size_t N>
bool same(const std::array<std::uint8_t, N>& bytes, std::string_view text) {
  return text.size() == N && std::string_view(reinterpret_cast<const char*>(bytes.data()), N) == text;
}

void check_manifest(std::string_view body) {
  const auto release = hx::updater::parse_manifest(body, hx::updater::platform_key());
  if (!release) return;
  json doc = json::parse(body, nullptr, false);  // not const: a lookup of a missing key reads null
  check(doc.is_object(), "a read manifest is a JSON object");
  check(doc["version"].is_string() && doc["version"] == release->version_text,
        "version as the manifest writes it");
  const auto version = hx::updater::parse_version(release->version_text);
  check(version && *version == release->version, "version read from its text");
  const auto text_or_empty = [](const json& object, const char* key) {
    return object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : std::string();
  };
  check(release->notes == text_or_empty(doc, "notes"), "notes");
  check(release->pub_date == text_or_empty(doc, "pub_date"), "pub_date");
  const json& entry = doc["platforms"][hx::updater::platform_key()];
  check(entry.is_object(), "the release is this platform's");
  check(entry["url"].is_string() && entry["url"] == release->url && !release->url.empty(), "url");
  check(entry["signature"].is_string() && entry["signature"] == release->signature &&
            !release->signature.empty(),
        "signature");
}

void check_signature_text(std::string_view text) {
  const auto sig = hx::updater::parse_signature(text);
  if (!sig) return;
  const auto file = plain_base64(text);
  check(file.has_value(), "a read signature file is strict base64");
  const auto lines = plain_lines(*file);
  check(lines.size() == 4, "four lines", *file);
  check(lines[0].starts_with("untrusted comment: ") && lines[2].starts_with("trusted comment: "),
        "comment lines");
  const auto main = plain_base64(lines[1]);
  const auto global = plain_base64(lines[3]);
  check(main && main->size() == 74 && global && global->size() == 64, "signature lines' sizes");
  check((main->starts_with("ED") && sig->prehashed) || (main->starts_with("Ed") && !sig->prehashed),
        "algorithm");
  check(same(sig->key_id, std::string_view(*main).substr(2, 8)), "key id");
  check(same(sig->file_signature, std::string_view(*main).substr(10)), "file signature");
  check(sig->trusted_comment == lines[2].substr(17), "trusted comment");
  check(same(sig->global_signature, *global), "global signature");
}

void check_public_key(std::string_view text) {
  const auto key = hx::updater::parse_public_key(text);
  if (!key) return;
  std::optional<std::string> raw = plain_base64(text);
  if (!raw || raw->size() != 42 || !raw->starts_with("Ed")) {
    check(raw.has_value(), "a read key setting is strict base64");
    const auto lines = plain_lines(*raw);
    check(lines.size() == 2 && lines[0].starts_with("untrusted comment: "), "a key file of two lines");
    raw = plain_base64(lines[1]);
  }
  check(raw && raw->size() == 42 && raw->starts_with("Ed"), "key line");
  check(same(key->key_id, std::string_view(*raw).substr(2, 8)), "key's id");
  check(same(key->key, std::string_view(*raw).substr(10)), "key");
}

// A signed release made once: a key pair from a fixed seed, the file, its signature file.
struct Signed {
  std::string file = "the release's bytes";
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
  std::string key_setting;
  std::string signature_file;
  std::size_t signed_from = 0;  // where the signed lines begin in signature_file
};

const Signed& release() {
  static const Signed made = [] {
    Signed s;
    if (sodium_init() < 0) hx::fuzz::fault("sodium_init");
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(7);
    crypto_sign_seed_keypair(s.public_key.data(), s.secret_key.data(), seed.data());
    const std::string key_id = "\x01\x02\x03\x04\x05\x06\x07\x08";
    s.key_setting = hx::base64_encode(
        "Ed" + key_id + std::string(reinterpret_cast<const char*>(s.public_key.data()), s.public_key.size()));
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(s.file.data()),
                       s.file.size(), nullptr, 0);
    std::array<unsigned char, crypto_sign_BYTES> file_sig{};
    crypto_sign_detached(file_sig.data(), nullptr, hash.data(), hash.size(), s.secret_key.data());
    const std::string file_sig_text(reinterpret_cast<const char*>(file_sig.data()), file_sig.size());
    const std::string comment = "timestamp:1700000000\tfile:app\thashed";
    const std::string global_input = file_sig_text + comment;
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), s.secret_key.data());
    const std::string head = "untrusted comment: signature from a test key\n";
    s.signed_from = head.size();
    s.signature_file =
        head + hx::base64_encode("ED" + key_id + file_sig_text) + "\ntrusted comment: " + comment + "\n" +
        hx::base64_encode(std::string(reinterpret_cast<const char*>(global.data()), global.size())) + "\n";
    return s;
  }();
  return made;
}

// Whether the whole check that an install makes accepts `signature_file` for the release.
bool accepted(const std::string& signature_file) {
  const Signed& s = release();
  const auto key = hx::updater::parse_public_key(s.key_setting);
  check(key.has_value(), "the test key reads");
  const auto sig = hx::updater::parse_signature(hx::base64_encode(signature_file));
  if (!sig || !hx::updater::check_signature_key(*sig, *key)) return false;
  hx::updater::FileHasher hasher;
  hasher.update(s.file);
  return hx::updater::verify_file(*sig, *key, hasher.finish(), s.file).has_value();
}

void check_tampering(std::string_view input) {
  const Signed& s = release();
  static const bool untouched = accepted(s.signature_file);
  check(untouched, "the untouched signature is accepted");
  if (input.size() < 3) return;
  // Any byte of the three signed lines, their line ends between them included; the last line
  // end is left alone (a "\r" there still ends the line).
  const std::size_t span = s.signature_file.size() - 1 - s.signed_from;
  const std::size_t at =
      s.signed_from +
      (static_cast<unsigned char>(input[0]) << 8 | static_cast<unsigned char>(input[1])) % span;
  std::string changed = s.signature_file;
  if (changed[at] == input[2]) return;
  changed[at] = input[2];
  check(!accepted(changed), "a signature with one byte changed is refused", changed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: check_manifest(rest); break;
    case 1: check_signature_text(rest); break;
    case 2: check_public_key(rest); break;
    default: check_tampering(rest); break;
  }
  return 0;
}
