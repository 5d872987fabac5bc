#pragma once
// Content search for "runner.grep": a depth-first walk that matches each line of the text
// files it meets against an RE2 expression.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace re2 {
class RE2;
}

namespace hx::runner {

// Folders grep never enters, compared byte for byte with a folder's own name.
inline constexpr std::array<std::string_view, 12> GREP_SKIP_DIRS = {
    ".git",  "venv",   "dist",        ".venv",       "build",        ".next",
    ".idea", "target", "__pycache__", ".mypy_cache", "node_modules", ".pytest_cache"};
inline constexpr std::uint64_t GREP_MAX_FILE_BYTES = 2'000'000;
inline constexpr std::size_t GREP_SNIFF_BYTES = 8000;
inline constexpr std::size_t GREP_LINE_CHARS = 400;
inline constexpr std::size_t GREP_MAX_MATCHES = 300;

// A compiled expression: case-insensitive when `flags` holds "i"; otherwise RE2's defaults.
class GrepPattern {
 public:
  static hx::Result<GrepPattern> compile(std::string_view pattern, std::string_view flags);
  GrepPattern(GrepPattern&&) noexcept;
  GrepPattern& operator=(GrepPattern&&) noexcept;
  ~GrepPattern();

  // Whether one line (without its line ending) matches anywhere.
  bool matches_line(std::string_view line) const;

  // Lines of `text` ("\r\n" and "\n" ends; a final empty line does not count) that match,
  // as (line number from 1, line text); stops once `max` are found.
  void matching_lines(std::string_view text, std::size_t max,
                      std::vector<std::pair<std::uint64_t, std::string_view>>& out) const;

 private:
  GrepPattern() = default;
  std::unique_ptr<re2::RE2> exact_;
  // The same expression over a whole text in multi-line mode: a line that matches
  // `exact_` always matches here, so text without a hit here is skipped in one pass.
  std::unique_ptr<re2::RE2> whole_;
};

// "{display path}:{line}:{first 400 characters}" lines, in walk order, at most
// GREP_MAX_MATCHES. `location` is the resolved search location (a folder or a file),
// `project` the normalised project folder that display paths are relative to.
std::vector<std::string> grep_search(const std::filesystem::path& location,
                                     const std::filesystem::path& project, const GrepPattern& pattern);

}  // namespace hx::runner
