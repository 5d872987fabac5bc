/*
 * Checks bcp47_from_posix by table: language and territory become a hyphenated tag, codeset and
 * modifier are dropped, and C, POSIX, C.UTF-8 and empty names give no tag.
 */
#include "platform/os_facts.h"

#include <gtest/gtest.h>

namespace hx::platform {
namespace {

TEST(OsFacts, PosixLocaleNamesAsBcp47Tags) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"en_US.UTF-8", "en-US"},
      {"de_DE.UTF-8@euro", "de-DE"},
      {"fr", "fr"},
      {"pt_BR", "pt-BR"},
      {"C", std::nullopt},
      {"C.UTF-8", std::nullopt},
      {"POSIX", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, tag] : cases) EXPECT_EQ(bcp47_from_posix(name), tag) << name;
}

}  // namespace
}  // namespace hx::platform
