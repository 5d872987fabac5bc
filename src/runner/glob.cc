#include "runner/glob.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "platform/folder_handle.h"
#include "runner/paths.h"
#include "runner/relative_path.h"
#include "runner/utf8_text.h"

namespace hx::runner {
namespace {

namespace fs = std::filesystem;
using Token = GlobComponent::Token;
using Range = GlobComponent::Range;

std::vector<Range> parse_class(std::u32string_view s) {
  std::vector<Range> out;
  for (std::size_t i = 0; i < s.size();) {
    if (i + 3 <= s.size() && s[i + 1] == U'-') {
      out.push_back({s[i], s[i + 2]});
      i += 3;
    } else {
      out.push_back({s[i], s[i]});
      i += 1;
    }
  }
  return out;
}

bool in_class(const std::vector<Range>& ranges, char32_t c) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [c](const Range& r) { return r.first <= c && c <= r.last; });
}

bool token_matches(const Token& t, char32_t c) {
  switch (t.kind) {
    case Token::Char: return t.ch == c;
    case Token::AnyChar: return true;
    case Token::Within: return in_class(t.ranges, c);
    case Token::Except: return !in_class(t.ranges, c);
    case Token::AnySequence: return false;
  }
  return false;
}

// A path met during expansion, with what the listing told about it.
struct Candidate {
  std::string path;
  std::size_t name_at = 0;  // where its last component begins, for listed entries
  bool is_dir = false;      // links followed
  bool is_link = false;
  std::size_t index = 0;  // the component it is to be matched against; kDone once matched

  std::string_view name() const { return std::string_view(path).substr(name_at); }
};
constexpr std::size_t kDone = static_cast<std::size_t>(-1);

// `base` with one more component, in a string of its own.
std::string joined(const std::string& base, std::string_view name) {
  std::string out;
  out.reserve(base.size() + 1 + name.size());
  out = base;
  append_component(out, name);
  return out;
}

Candidate candidate_at(std::string path, std::size_t index) {
  Candidate c{std::move(path), 0, false, false, index};
  std::error_code ec;
  const fs::path at(c.path);
  c.is_link = fs::is_symlink(at, ec);
  c.is_dir = fs::is_directory(at, ec);
  return c;
}

bool is_present(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(fs::path(path), ec).type() != fs::file_type::not_found && !ec;
}

class Expansion {
 public:
  Expansion(std::vector<GlobComponent> parts, std::vector<std::string> texts, bool folders_only)
      : parts_(std::move(parts)), texts_(std::move(texts)), folders_only_(folders_only) {}

  // Calls `yield` with each expanded path in order until it answers false.
  template <class Yield>
  void run(const std::string& scope, Yield&& yield) {
    if (parts_.empty()) {
      const Candidate c = candidate_at(scope, kDone);
      if (is_present(c.path) && (!folders_only_ || c.is_dir)) yield(c.path);
      return;
    }
    fill(0, candidate_at(scope, 0));
    while (!todo_.empty()) {
      Candidate c = std::move(todo_.back());
      todo_.pop_back();
      if (step(c) && !yield(c.path)) return;
    }
  }

 private:
  // Whether `c` itself is a hit; queues what may lie below it.
  bool step(const Candidate& c) {
    std::size_t index = c.index;
    if (index == kDone) return !folders_only_ || c.is_dir;
    const std::size_t last = parts_.size() - 1;
    if (parts_[index].is_recursive()) {
      std::size_t next = index;
      while (next + 1 < parts_.size() && parts_[next + 1].is_recursive()) ++next;
      // "**" descends into real folders only, so a link cycle cannot make it endless.
      if (c.is_dir && !c.is_link) {
        fill(next, c);
        if (next == last) return true;
        index = next + 1;
      } else if (next == last) {
        return false;
      } else {
        index = next + 1;
      }
    }
    if (!utf8_code_points(c.name(), name_)) return false;
    if (!parts_[index].matches(name_)) return false;
    if (index == last) return !folders_only_ || c.is_dir;
    fill(index + 1, c);
    return false;
  }

  void add(std::size_t index, std::string next) {
    if (index + 1 == parts_.size()) {
      todo_.push_back(candidate_at(std::move(next), kDone));
    } else {
      fill(index + 1, candidate_at(std::move(next), index + 1));
    }
  }

  // Queues what component `index` can match below `from`.
  void fill(std::size_t index, const Candidate& from) {
    const GlobComponent& part = parts_[index];
    if (part.is_literal()) {
      const std::string& text = texts_[index];
      const bool special = text == "." || text == "..";
      std::string next = joined(from.path, text);
      if ((special && from.is_dir) || (!special && is_present(next))) add(index, std::move(next));
      return;
    }
    if (!from.is_dir) return;
    auto folder = platform::FolderHandle::open(from.path);
    if (!folder) return;  // a folder that cannot be read is passed over
    const std::size_t first = todo_.size();
    const bool listed = folder->list([&](const platform::ListedEntry& entry) {
      Candidate c{joined(from.path, entry.name), 0, false, false, index};
      c.name_at = c.path.size() - entry.name.size();
      c.is_link = entry.kind == platform::ListedKind::link;
      c.is_dir =
          entry.kind == platform::ListedKind::folder || (c.is_link && folder->is_folder(entry.name.data()));
      todo_.push_back(std::move(c));
      return true;
    });
    if (!listed) {
      todo_.resize(first);
      return;
    }
    // Popped from the back: descending here gives ascending names.
    std::sort(todo_.begin() + static_cast<std::ptrdiff_t>(first), todo_.end(),
              [](const Candidate& a, const Candidate& b) { return a.name() > b.name(); });
    if (part.starts_with_dot()) {
      for (const char* special : {".", ".."}) {
        std::u32string s(special, special + std::char_traits<char>::length(special));
        if (part.matches(s)) add(index, joined(from.path, special));
      }
    }
  }

  std::vector<GlobComponent> parts_;
  std::vector<std::string> texts_;  // each component as written
  bool folders_only_;
  std::vector<Candidate> todo_;
  std::u32string name_;
};

// Splits at "/" like a terminator: "a//b" has an empty middle part, a final "/" adds none.
std::vector<std::string_view> split_components(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

}  // namespace

hx::Result<GlobComponent> GlobComponent::parse(std::u32string_view s) {
  GlobComponent out;
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = s[i];
    if (c == U'?') {
      out.tokens_.push_back({Token::AnyChar, 0, {}});
      out.literal_ = false;
      ++i;
    } else if (c == U'*') {
      const std::size_t from = i;
      while (i < s.size() && s[i] == U'*') ++i;
      const std::size_t count = i - from;
      if (count > 2) return hx::fail("wildcards are either regular `*` or recursive `**`");
      out.literal_ = false;
      if (count == 2) {
        // "**" only stands as a whole component.
        if (from != 0 || i != s.size()) {
          return hx::fail("recursive wildcards must form a single path component");
        }
        out.recursive_ = true;
      }
      out.tokens_.push_back({Token::AnySequence, 0, {}});
    } else if (c == U'[') {
      // "[!x...]" and "[x...]": the first character after the opening (and "!") is always a
      // member, so "[]]" and "[!]]" name "]".
      if (i + 4 <= s.size() && s[i + 1] == U'!') {
        const auto close = s.substr(i + 3).find(U']');
        if (close != std::u32string_view::npos) {
          out.tokens_.push_back({Token::Except, 0, parse_class(s.substr(i + 2, close + 1))});
          out.literal_ = false;
          i += close + 4;
          continue;
        }
      } else if (i + 3 <= s.size() && s[i + 1] != U'!') {
        const auto close = s.substr(i + 2).find(U']');
        if (close != std::u32string_view::npos) {
          out.tokens_.push_back({Token::Within, 0, parse_class(s.substr(i + 1, close + 1))});
          out.literal_ = false;
          i += close + 3;
          continue;
        }
      }
      return hx::fail("invalid range pattern");
    } else {
      out.tokens_.push_back({Token::Char, c, {}});
      ++i;
    }
  }
  return out;
}

bool GlobComponent::starts_with_dot() const {
  return !tokens_.empty() && tokens_[0].kind == Token::Char && tokens_[0].ch == U'.';
}

// Wildcard matching with one backtrack point: the latest "*" absorbs one more character
// whenever the rest fails, which finds a match whenever one exists.
bool GlobComponent::matches(std::u32string_view name) const {
  std::size_t t = 0, n = 0;
  std::optional<std::size_t> star_t;
  std::size_t star_n = 0;
  while (n < name.size()) {
    if (t < tokens_.size() && tokens_[t].kind == Token::AnySequence) {
      star_t = t++;
      star_n = n;
    } else if (t < tokens_.size() && token_matches(tokens_[t], name[n])) {
      ++t;
      ++n;
    } else if (star_t) {
      t = *star_t + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (t < tokens_.size() && tokens_[t].kind == Token::AnySequence) ++t;
  return t == tokens_.size();
}

std::vector<std::string> glob_search(const fs::path& location, std::string_view pattern,
                                     const fs::path& project) {
  // No name holds a NUL; the file system would read such a pattern only up to it.
  if (pattern.find('\0') != std::string_view::npos) return {};
  const bool absolute = !pattern.empty() && pattern.front() == '/';
  const std::string_view rest = absolute ? pattern.substr(1) : pattern;
  const bool folders_only = pattern.empty() || pattern.back() == '/';

  std::vector<GlobComponent> parts;
  std::vector<std::string> literals;
  std::u32string code_points;
  auto texts = split_components(rest);
  if (absolute && texts.empty()) texts.push_back("");
  for (const auto text : texts) {
    if (!utf8_code_points(text, code_points)) return {};
    auto part = GlobComponent::parse(code_points);
    if (!part) return {};  // a pattern that is not valid finds nothing
    parts.push_back(std::move(*part));
    literals.emplace_back(text);
  }

  Expansion expansion(std::move(parts), std::move(literals), folders_only);
  const fs::path base = normalize_path(project);
  std::vector<std::string> lines;
  expansion.run(absolute ? std::string("/") : location.native(), [&](const std::string& found) {
    const fs::path normal = normalize_path(fs::path(found));
    if (auto inside = path_inside(normal, base)) {
      lines.push_back(std::move(*inside));
      if (lines.size() >= GLOB_MAX_RESULTS) return false;
    }
    return true;
  });
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace hx::runner
