/*
 * Checks version parsing and precedence, and the download progress throttle. order() collapses the
 * three-way comparison of two parsed versions into -1, 0 or 1, so each table row reads as a plain
 * expectation. The throttle tests feed fixed 4096-byte chunks and compare how many events come
 * out, and the first and last of them.
 */
#include <gtest/gtest.h>

#include "updater/progress.h"
#include "updater/version.h"

namespace hx::updater {
namespace {

int order(const char* a, const char* b) {
  const auto x = parse_version(a), y = parse_version(b);
  EXPECT_TRUE(x && y) << a << " / " << b;
  // 99 matches no expected value, so a parse failure also fails the comparison in the caller.
  if (!x || !y) return 99;
  const auto c = *x <=> *y;
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

TEST(Version, Precedence) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Numeric fields compare as numbers (100 beats 53), a pre-release sorts below its release,
  // numeric identifiers compare numerically (2 before 11), and anything after '+' is ignored.
  const Case cases[] = {
      {"0.4.0", "0.3.53", 1},
      {"0.3.53", "0.3.53", 0},
      {"0.3.52", "0.3.53", -1},
      {"0.3.100", "0.3.53", 1},
      {"1.0.0", "0.99.99", 1},
      {"v0.4.0", "0.4.0", 0},
      {"0.4.0-rc.1", "0.4.0", -1},
      {"0.4.0-rc.1", "0.3.53", 1},
      {"0.4.0-alpha", "0.4.0-alpha.1", -1},
      {"0.4.0-alpha.1", "0.4.0-alpha.beta", -1},
      {"0.4.0-beta.2", "0.4.0-beta.11", -1},
      {"0.4.0-rc.1", "0.4.0-beta", 1},
      {"0.3.53+build.7", "0.3.53", 0},
      {"0.4.0+a", "0.4.0+b", 0},
      {"0.4.0-rc.1+x", "0.4.0-rc.1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(order(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(Version, RefusesWhatIsNotAVersion) {
  for (const char* text :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "1.2.3-a..b", "1.2.3-01", "V1.2.3",
        " 1.2.3", "1.2.3 ", "99999999999999999999.0.0", "1.2.3-a_b"}) {
    EXPECT_FALSE(parse_version(text)) << '"' << text << '"';
  }
}

// The update window's bar: one event per whole percent (101 for a 10 MiB download in 4096-byte
// chunks) or per whole MiB without a usable size, always one for the first chunk.
TEST(Progress, ThrottlesToPercentOrMiB) {
  // 10 MiB, which is exactly 2560 chunks of 4096 bytes.
  constexpr std::uint64_t kTotal = 10485760;
  struct Case {
    std::optional<std::uint64_t> total;
    std::size_t events;
    const char* first;  // the events as the window receives them
    const char* last;
  };
  // With a total, the first chunk plus one event per percent from 1 to 100 gives 101. Without a
  // usable total (absent or 0), the first chunk plus one per MiB from 1 to 10 gives 11.
  const Case cases[] = {
      {kTotal, 101, R"({"downloaded":4096,"total":10485760})", R"({"downloaded":10485760,"total":10485760})"},
      {std::nullopt, 11, R"({"downloaded":4096,"total":null})", R"({"downloaded":10485760,"total":null})"},
      {0, 11, R"({"downloaded":4096,"total":0})", R"({"downloaded":10485760,"total":0})"},
  };
  for (const auto& c : cases) {
    ProgressThrottle throttle;
    std::vector<nlohmann::json> events;
    for (std::uint64_t sent = 0; sent < kTotal; sent += 4096) {
      if (auto e = throttle.on_chunk(4096, c.total)) events.push_back(*e);
    }
    ASSERT_EQ(events.size(), c.events);
    EXPECT_EQ(events.front().dump(), c.first);
    EXPECT_EQ(events.back().dump(), c.last);
  }
}

TEST(Progress, HugeSizesSaturateInsteadOfWrapping) {
  ProgressThrottle throttle;
  // huge times 100 exceeds 64 bits, so a wrapped product would give a meaningless step.
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max() / 50;
  ASSERT_TRUE(throttle.on_chunk(huge, huge));  // the step of a saturated product, not of a wrapped one
  // A one-byte chunk after that crosses no further step, so no event comes out.
  EXPECT_FALSE(throttle.on_chunk(1, huge));
}

}  // namespace
}  // namespace hx::updater
