#pragma once
// Release versions: "major.minor.patch", an optional pre-release after "-" and optional build
// metadata after "+"; a leading "v" is accepted. Build metadata never changes the order.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hx::updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release

  // Precedence: a pre-release comes before its release; build metadata is ignored.
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

std::optional<Version> parse_version(std::string_view text);

}  // namespace hx::updater
