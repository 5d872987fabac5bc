/*
 * Checks that new_secret_token returns lowercase hex text twice kSecretTokenBytes long, that 100
 * draws are all distinct and vary at every position, and that same_secret accepts only an exact,
 * non-empty copy of the stored secret.
 */
#include "platform/secret_token.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(SecretToken, IsLongRandomLowercaseHexAndNeverRepeats) {
  std::set<std::string> tokens;
  // The digits seen at each position: one that never changes holds no randomness, even when
  // the tokens as a whole never repeat.
  std::vector<std::set<char>> digits(2 * hx::platform::kSecretTokenBytes);
  for (int i = 0; i < 100; ++i) {
    const auto token = hx::platform::new_secret_token();
    ASSERT_EQ(token.size(), 2 * hx::platform::kSecretTokenBytes);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    tokens.insert(token);
    for (std::size_t at = 0; at < token.size(); ++at) digits[at].insert(token[at]);
  }
  EXPECT_EQ(tokens.size(), 100u);
  for (std::size_t at = 0; at < digits.size(); ++at) {
    // A set holding a single digit means that position came out the same in all 100 tokens.
    EXPECT_GT(digits[at].size(), 1u) << "digit " << at << " is the same in every token";
  }
}

TEST(SecretToken, OnlyTheSameTextMatches) {
  const std::string secret = hx::platform::new_secret_token();
  std::string last_differs = secret;
  // Swapping the last character between '0' and '1' always gives a different string of the same
  // length, so only the content separates it from the secret.
  last_differs.back() = last_differs.back() == '0' ? '1' : '0';
  // Upper-casing leaves digits alone, so an all-digit token equals its upper-case form and that
  // case expects a match; otherwise a-f become A-F and it must not match.
  std::string upper = secret;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::string given;
    bool matches;
  };
  const Case cases[] = {
      {"itself", secret, true},
      {"a copy", std::string(secret.data(), secret.size()), true},
      {"last character differs", last_differs, false},
      {"upper case", upper, upper == secret},
      {"one character short", secret.substr(1), false},
      {"one character long", secret + "0", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hx::platform::same_secret(c.given, secret), c.matches) << c.name;
  }
  EXPECT_FALSE(hx::platform::same_secret("", "")) << "an empty secret matches nothing";
}

}  // namespace
