// The grep prefilter (one multi-line search over the whole text that skips lines without a
// hit) against the plain per-line test it stands in for: the same lines, with the same
// numbers, in the same order, for any expression, flags and text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_check.h"
#include "runner/grep.h"
#include "runner/utf8_text.h"

namespace {

using hx::fuzz::check;
using Lines = std::vector<std::pair<std::uint64_t, std::string_view>>;

// Every line ("\n" ends one; a final empty line does not count) that the expression matches.
Lines per_line(const hx::runner::GrepPattern& pattern, std::string_view text, std::size_t max) {
  Lines out;
  std::uint64_t number = 0;
  std::size_t start = 0;
  while (start < text.size() && out.size() < max) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) lf = text.size();
    const auto line = text.substr(start, lf - start);
    ++number;
    if (pattern.matches_line(line)) out.emplace_back(number, line);
    start = lf + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string flags = in.ConsumeBool() ? "i" : "";
  const std::size_t max =
      in.ConsumeBool() ? hx::runner::GREP_MAX_MATCHES : in.ConsumeIntegralInRange<std::size_t>(1, 4);
  const std::string expression = in.ConsumeRandomLengthString(128);
  // The search reads file text after the lossy conversion, so it is always valid UTF-8.
  const std::string text = hx::runner::utf8_lossy(in.ConsumeRemainingBytesAsString());

  auto pattern = hx::runner::GrepPattern::compile(expression, flags);
  if (!pattern) {
    check(pattern.error().starts_with("invalid regex: "), "refusal outside its form", pattern.error());
    return 0;
  }
  Lines found;
  pattern->matching_lines(text, max, found);
  const Lines expected = per_line(*pattern, text, max);
  if (found != expected) {
    std::string shown;
    for (const auto& [n, line] : expected) shown += std::to_string(n) + ' ';
    shown += "expected, found ";
    for (const auto& [n, line] : found) shown += std::to_string(n) + ' ';
    hx::fuzz::fault("the prefilter's lines differ from the per-line search", shown);
  }
  return 0;
}
