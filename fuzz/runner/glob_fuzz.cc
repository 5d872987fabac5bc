// Glob patterns: one component's compiler and matcher against a reference written from the
// pattern rules (a table of pattern position x name position, so it takes
// O(|pattern| x |name|) steps whatever the input), and the whole search over a small fixed tree
// holding a link cycle. The matcher's own bound is the same, O(|pattern| x |name|) token
// tests with one backtrack point, so the target's -timeout catches any exponential path.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_check.h"
#include "fuzz/scratch_folder.h"
#include "runner/glob.h"
#include "runner/utf8_text.h"

namespace {

using hx::fuzz::check;
using hx::fuzz::one_of;
namespace fs = std::filesystem;

// One pattern element as the rules define it.
struct Element {
  enum Kind { Char, Any, Star, Class } kind = Char;
  char32_t ch = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;

  bool accepts(char32_t c) const {
    switch (kind) {
      case Char: return c == ch;
      case Any: return true;
      case Class: {
        const bool in =
            std::any_of(ranges.begin(), ranges.end(), [c](auto r) { return r.first <= c && c <= r.second; });
        return in != negated;
      }
      case Star: return false;
    }
    return false;
  }
};

// The rules: "?" one character, a run of one or two "*" any sequence (two only as the whole
// component), "[...]" and "[!...]" a class whose first member is taken literally ("]"
// included) and whose "a-z" is a range; anything else, itself.
std::optional<std::vector<Element>> reference_compile(std::u32string_view s) {
  std::vector<Element> out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == U'?') {
      out.push_back({Element::Any, 0, false, {}});
      ++i;
    } else if (s[i] == U'*') {
      std::size_t run = 0;
      while (i + run < s.size() && s[i + run] == U'*') ++run;
      if (run > 2 || (run == 2 && s.size() != 2)) return std::nullopt;
      out.push_back({Element::Star, 0, false, {}});
      i += run;
    } else if (s[i] == U'[') {
      Element e{Element::Class, 0, false, {}};
      std::size_t j = i + 1;
      if (j < s.size() && s[j] == U'!') {
        e.negated = true;
        ++j;
      }
      if (j >= s.size()) return std::nullopt;
      const std::size_t close = s.find(U']', j + 1);
      if (close == std::u32string_view::npos) return std::nullopt;
      const std::u32string_view members = s.substr(j, close - j);
      for (std::size_t k = 0; k < members.size();) {
        if (k + 2 < members.size() && members[k + 1] == U'-') {
          e.ranges.emplace_back(members[k], members[k + 2]);
          k += 3;
        } else {
          e.ranges.emplace_back(members[k], members[k]);
          ++k;
        }
      }
      out.push_back(std::move(e));
      i = close + 1;
    } else {
      out.push_back({Element::Char, s[i], false, {}});
      ++i;
    }
  }
  return out;
}

bool reference_match(const std::vector<Element>& p, std::u32string_view name) {
  // can[j]: the first i elements match the first j characters.
  std::vector<char> can(name.size() + 1, 0), next(name.size() + 1, 0);
  can[0] = 1;
  for (const Element& e : p) {
    std::fill(next.begin(), next.end(), 0);
    for (std::size_t j = 0; j <= name.size(); ++j) {
      if (e.kind == Element::Star) {
        next[j] = can[j] || (j > 0 && next[j - 1]);
      } else if (j > 0 && can[j - 1] && e.accepts(name[j - 1])) {
        next[j] = 1;
      }
    }
    can.swap(next);
  }
  return can[name.size()] != 0;
}

std::u32string code_points(std::string_view bytes) {
  std::u32string out;
  if (!hx::runner::utf8_code_points(bytes, out)) {
    hx::runner::utf8_code_points(hx::runner::utf8_lossy(bytes), out);
  }
  return out;
}

void component(std::string_view pattern_text, std::string_view name_text) {
  const std::u32string pattern = code_points(pattern_text);
  const std::u32string name = code_points(name_text);
  auto compiled = hx::runner::GlobComponent::parse(pattern);
  const auto reference = reference_compile(pattern);
  if (!compiled) {
    check(one_of(compiled.error(),
                 {"wildcards are either regular `*` or recursive `**`",
                  "recursive wildcards must form a single path component", "invalid range pattern"}),
          "pattern refusal outside its list", compiled.error());
    check(!reference, "a pattern the rules allow was refused", pattern_text);
    return;
  }
  check(reference.has_value(), "a pattern the rules refuse was compiled", pattern_text);
  check(compiled->matches(name) == reference_match(*reference, name), "match differs from the reference");
}

// A project folder with files, hidden names, a nested folder and a link back to itself.
const fs::path& tree() {
  static const fs::path root = [] {
    const fs::path p = hx::fuzz::scratch_folder("halvanth-fuzz-glob");
    fs::create_directories(p / "src/deep/er");
    fs::create_directories(p / ".hidden");
    for (const char* f :
         {"a.txt", "b.md", "src/main.cc", "src/deep/x.h", "src/deep/er/[y].txt", ".hidden/z", ".env"}) {
      std::ofstream(p / f) << "x";
    }
    fs::create_directory_symlink(".", p / "src/loop");
    fs::create_symlink("missing", p / "dangling");
    return p;
  }();
  return root;
}

void search(std::string_view pattern) {
  // Patterns that climb out of the project folder (an absolute one, or a component that can
  // match "..") would walk the machine's whole file system: the search only keeps what lies
  // inside, but visits everything.
  if (pattern.starts_with('/')) return;
  for (std::size_t start = 0; start <= pattern.size();) {
    std::size_t slash = pattern.find('/', start);
    if (slash == std::string_view::npos) slash = pattern.size();
    auto part = hx::runner::GlobComponent::parse(code_points(pattern.substr(start, slash - start)));
    if (part && part->matches(U"..")) return;
    start = slash + 1;
  }
  const auto found = hx::runner::glob_search(tree(), pattern, tree());
  check(found.size() <= hx::runner::GLOB_MAX_RESULTS, "more results than the bound");
  check(std::is_sorted(found.begin(), found.end()), "results not in byte order");
  for (const auto& f : found) {
    check(!f.starts_with('/') && f.find("..") == std::string::npos, "a result outside the project folder", f);
    std::error_code ec;
    check(fs::symlink_status(tree() / f, ec).type() != fs::file_type::not_found,
          "a result that does not exist", f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string pattern = in.ConsumeRandomLengthString(512);
  const std::string name = in.ConsumeRemainingBytesAsString();
  component(pattern, name);
  search(pattern);
  return 0;
}
