#include "platform/secret_token.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace {

TEST(SecretToken, IsLongRandomLowercaseHexAndNeverRepeats) {
  std::set<std::string> tokens;
  for (int i = 0; i < 100; ++i) {
    const auto token = hx::platform::new_secret_token();
    EXPECT_EQ(token.size(), 2 * hx::platform::kSecretTokenBytes);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    tokens.insert(token);
  }
  EXPECT_EQ(tokens.size(), 100u);
}

TEST(SecretToken, OnlyTheSameTextMatches) {
  const std::string secret = hx::platform::new_secret_token();
  std::string last_differs = secret;
  last_differs.back() = last_differs.back() == '0' ? '1' : '0';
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
