/*
 * Checks the base64 codec in both directions. Decoding must refuse any text that is not in
 * canonical form. Encoding must match the RFC 4648 vectors, both alone and when appended to
 * existing text, and must produce the expected length. Every byte value must come back unchanged
 * after a round trip.
 */
#include "platform/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

struct Refused {
  const char* name;
  std::string text;
};

// Each text differs from a valid one in a single fault.
TEST(Base64Decode, RefusesEveryNonCanonicalText) {
  const Refused cases[] = {
      {"missing padding", "aGk"},
      {"padding inside", "aG=k"},
      {"stray bits before the padding", "aGl="},
      {"white space", "aGk=\n"},
      {"url-safe alphabet", "-_8="},
      {"byte above ASCII in the last group", "AAA\x80"},
      {"byte above ASCII in a full group", "\x99\xb8\x94\xc2"},
      {"byte 0xff", "AAAAAA\xff="},
  };
  // Each case must fail to decode; the case's name is printed when one is wrongly accepted.
  for (const auto& c : cases) {
    EXPECT_FALSE(hx::base64_decode(c.text).has_value()) << c.name;
  }
}

// RFC 4648's vectors, alone and appended to text already there.
TEST(Base64Encode, StandardVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xFF\xFE\x80", 4), "AP/+gA=="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(hx::base64_encode(bytes), text) << text;
    // The text already in the string must stay in place, with the encoding added after it.
    std::string out = "x:";
    hx::base64_append(out, bytes);
    EXPECT_EQ(out, "x:" + text);
  }
}

// Four characters for every started three bytes, whatever room the string had before.
TEST(Base64Encode, LengthIsFourPerStartedThreeBytes) {
  for (std::size_t len = 0; len <= 64; ++len) {
    const std::string bytes(len, 'a');
    const std::string text = hx::base64_encode(bytes);
    // The expected length is (len + 2) / 3 * 4: len 0 gives 0, len 3 gives 4, len 4 gives 8.
    EXPECT_EQ(text.size(), (len + 2) / 3 * 4) << len;
    EXPECT_EQ(hx::base64_decode(text), bytes) << len;
  }
}

TEST(Base64Decode, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (std::size_t len = 0; len <= 4; ++len) {
    // The last len bytes are placed before all 256 byte values, giving lengths 256 to 260. Their
    // remainders modulo 3 are 1, 2, 0, 1, 2, so every kind of final group is decoded.
    const std::string bytes = all.substr(256 - len) + all;
    const auto back = hx::base64_decode(hx::base64_encode(bytes));
    ASSERT_TRUE(back.has_value()) << len;
    EXPECT_EQ(*back, bytes) << len;
  }
}

}  // namespace
