// UTF-8 handling of file contents and names against a reference written from the encoding's
// definition (decode by arithmetic, then refuse overlongs, surrogates and values past
// U+10FFFF): validity, code points, and the lossy conversion that replaces each maximal
// invalid subpart with one U+FFFD.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "runner/utf8_text.h"

namespace {

using hx::fuzz::check;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length a lead byte announces, or 0 for a byte that cannot lead.
std::size_t announced(unsigned char b) {
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 0;
}

// Whether `seq` (its length as announced) encodes a Unicode scalar value in its shortest form.
bool complete_and_valid(std::string_view seq) {
  const std::size_t n = seq.size();
  const auto b0 = static_cast<unsigned char>(seq[0]);
  if (announced(b0) != n) return false;
  if (n == 1) return true;
  char32_t cp = b0 & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(seq[k]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  return cp >= kShortest[n] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

// Whether `prefix` begins some valid sequence: completed with continuation bytes (either
// extreme suffices, since every limit of the encoding lies on the second byte) it is valid.
bool valid_prefix(std::string_view prefix) {
  const std::size_t n = announced(static_cast<unsigned char>(prefix[0]));
  if (n == 0 || prefix.size() > n) return false;
  for (const char fill : {'\x80', '\xBF'}) {
    std::string seq(prefix);
    seq.resize(n, fill);
    if (complete_and_valid(seq)) return true;
  }
  return false;
}

struct Reference {
  bool valid = true;
  std::u32string code_points;
  std::string lossy;
};

Reference reference(std::string_view bytes) {
  Reference r;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t n = announced(static_cast<unsigned char>(bytes[i]));
    if (n != 0 && i + n <= bytes.size() && complete_and_valid(bytes.substr(i, n))) {
      const auto seq = bytes.substr(i, n);
      char32_t cp = static_cast<unsigned char>(seq[0]) & (0xFF >> (n == 1 ? 1 : n + 1));
      for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(seq[k]) & 0x3F);
      r.code_points.push_back(cp);
      r.lossy.append(seq);
      i += n;
      continue;
    }
    r.valid = false;
    // The maximal subpart: the longest prefix that could still have become valid, at least one byte.
    std::size_t len = 1;
    while (i + len < bytes.size() && valid_prefix(bytes.substr(i, len + 1))) ++len;
    r.lossy.append(kReplacement);
    i += len;
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Reference ref = reference(bytes);

  check(hx::is_valid_utf8(bytes) == ref.valid, "validity differs from the reference");
  std::u32string points;
  const bool decoded = hx::runner::utf8_code_points(bytes, points);
  check(decoded == ref.valid, "decoding succeeds where the text is not valid, or fails where it is");
  if (decoded) check(points == ref.code_points, "code points differ from the reference");

  const std::string lossy = hx::runner::utf8_lossy(bytes);
  check(lossy == ref.lossy, "lossy text differs from the reference", lossy);
  check(hx::is_valid_utf8(lossy), "lossy text is not valid UTF-8");
  if (ref.valid) check(lossy == bytes, "a valid text changed by the lossy conversion");

  if (!bytes.empty()) {
    const std::size_t n = announced(static_cast<unsigned char>(bytes[0]));
    const bool first_valid = n != 0 && n <= bytes.size() && complete_and_valid(bytes.substr(0, n));
    check(hx::runner::utf8_sequence_length(bytes) == (first_valid ? n : 0),
          "sequence length differs from the reference");
  }
  return 0;
}
