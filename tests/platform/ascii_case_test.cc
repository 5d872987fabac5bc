// ASCII case folding of protocol texts (schemes, host names, header names, extensions) does not
// follow the process's locale, which GTK sets from the environment at start-up: under a Turkish
// single-byte locale the C library lower-cases 'I' to a dotless i byte that is not even UTF-8.
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <string>

#include "platform/ascii_case.h"
#include "platform/origins.h"

namespace hx {
namespace {

// Runs each test under a locale whose lower-casing differs from ASCII's (scripts/setup makes
// one); without one installed the test is skipped, since the C locale cannot show the fault.
// Every byte: only 'A'..'Z' change, each to its small letter; only ASCII letters and digits
// are alphanumeric.
void expect_ascii_table() {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool upper = b >= 'A' && b <= 'Z';
    const bool alnum = upper || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
    EXPECT_EQ(ascii_lower(c), upper ? static_cast<char>(b + 32) : c) << "byte " << b;
    EXPECT_EQ(is_ascii_alnum(c), alnum) << "byte " << b;
  }
}

TEST(AsciiCase, OnlyTheAsciiCapitalsChange) {
  expect_ascii_table();
  EXPECT_EQ(ascii_lower("HTTPS://Wiki.Example/\xC4\xB0"), "https://wiki.example/\xC4\xB0");
  struct Case {
    const char* a;
    const char* b;
    bool equal;
    bool starts;  // `a` starts with `b`
  };
  const Case cases[] = {
      {"LocalHost", "localhost", true, true},
      {"Content-Type: x", "content-type:", false, true},
      {"content-typ", "content-type:", false, false},
      {"\xC4", "\xE4", false, false},  // Latin-1 capital and small a with diaeresis: no ASCII letters
      {"", "", true, true},
      {"x", "", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(ascii_istarts_with(c.a, c.b), c.starts) << c.a << " / " << c.b;
  }
}

class UnderTurkishLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* before = std::setlocale(LC_CTYPE, nullptr);
    saved_ = before != nullptr ? before : "C";
    for (const char* name : {"tr_TR.ISO-8859-9", "tr_TR.iso88599"}) {
      if (std::setlocale(LC_CTYPE, name) != nullptr) return;
    }
    GTEST_SKIP() << "no Turkish single-byte locale installed (scripts/setup makes tr_TR.ISO-8859-9)";
  }
  void TearDown() override { std::setlocale(LC_CTYPE, saved_.c_str()); }

 private:
  std::string saved_;
};

TEST_F(UnderTurkishLocale, TheHelpersStayAscii) {
  // The locale really folds otherwise, or this test would show nothing.
  ASSERT_NE(std::tolower('I'), 'i');
  expect_ascii_table();
  EXPECT_EQ(ascii_lower("TITLE"), "title");
  EXPECT_TRUE(ascii_iequals("LOCALHOST", "localhost"));
}

TEST_F(UnderTurkishLocale, UrlsAreFoldedAsAscii) {
  const auto url = platform::parse_url("HTTPS://WIKI.SVC.TEST/Index");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "wiki.svc.test");
  EXPECT_EQ(url->rest, "/Index");
  EXPECT_EQ(platform::classify_page("https://WIKI.svc.test/", "svc.test"), platform::PageContext::Remote);
  // A dotless i byte is a letter of that locale, but no letter of a host name.
  EXPECT_EQ(platform::classify_page("https://w\xFDki.svc.test/", "svc.test"), platform::PageContext::Foreign);
}

}  // namespace
}  // namespace hx
