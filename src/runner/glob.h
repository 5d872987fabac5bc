#pragma once
// Name search for "runner.glob": our own glob patterns ("*", "?", "[...]" and "[!...]"
// classes, "**" as a whole component for any depth), case-sensitive, wildcards matching
// names that begin with "."; expanded depth first with names ascending in each folder.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace hx::runner {

inline constexpr std::size_t GLOB_MAX_RESULTS = 500;

// One path component of a pattern.
class GlobComponent {
 public:
  static hx::Result<GlobComponent> parse(std::u32string_view text);
  bool matches(std::u32string_view name) const;
  bool is_recursive() const { return recursive_; }
  // The component's text when it holds no wildcard at all.
  bool is_literal() const { return literal_; }
  bool starts_with_dot() const;

  struct Range {
    char32_t first, last;
  };
  struct Token {
    enum Kind { Char, AnyChar, AnySequence, Within, Except } kind;
    char32_t ch = 0;
    std::vector<Range> ranges;
  };

 private:
  std::vector<Token> tokens_;
  bool recursive_ = false;
  bool literal_ = true;
};

// Expands `pattern` below `location` (an absolute `pattern` starts at "/" instead; the
// location's own text is taken literally) and keeps the paths inside `project`: their text
// relative to it ("/"-separated, "" for the project folder itself), at most
// GLOB_MAX_RESULTS, in byte order. A pattern that is not valid gives nothing. Folders and
// files are both listed; a pattern ending in "/" lists folders only. "**" does not descend
// through links.
std::vector<std::string> glob_search(const std::filesystem::path& location, std::string_view pattern,
                                     const std::filesystem::path& project);

}  // namespace hx::runner
