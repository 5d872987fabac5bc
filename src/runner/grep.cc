#include "runner/grep.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include <fmt/core.h>
#include <re2/re2.h>

#include "runner/fs_io.h"
#include "runner/relative_path.h"
#include "runner/utf8_text.h"

namespace hx::runner {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<re2::RE2> compile_re2(std::string_view pattern, bool case_insensitive) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(!case_insensitive);
  return std::make_unique<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
}

// A whole-text search in multi-line mode finds every line the per-line test would, unless the
// expression anchors to the text itself (\A, \z) or switches multi-line mode off again.
bool whole_text_search_is_safe(std::string_view pattern) {
  if (pattern.find("\\A") != std::string_view::npos ||
      pattern.find("\\z") != std::string_view::npos) {
    return false;
  }
  for (std::size_t at = pattern.find("(?"); at != std::string_view::npos;
       at = pattern.find("(?", at + 2)) {
    for (std::size_t i = at + 2; i < pattern.size() && pattern[i] != ')' && pattern[i] != ':';
         ++i) {
      if (pattern[i] == '-') return false;
    }
  }
  return true;
}

bool is_skipped_dir_name(std::string_view name) {
  return std::find(GREP_SKIP_DIRS.begin(), GREP_SKIP_DIRS.end(), name) != GREP_SKIP_DIRS.end();
}

// Lines end at "\n" with a "\r" before it taken away; only then is the text searched whole,
// so "$" in multi-line mode sees the same line ends as the per-line test.
std::string_view without_crlf(std::string_view text, std::string& storage) {
  if (std::memchr(text.data(), '\r', text.size()) == nullptr) return text;
  storage.clear();
  storage.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string_view::npos;
       at = text.find("\r\n", at + 2)) {
    storage.append(text.substr(from, at - from));
    from = at + 1;  // keeps the "\n"
  }
  storage.append(text.substr(from));
  return storage;
}

class GrepWalk {
 public:
  GrepWalk(const fs::path& project, const GrepPattern& pattern)
      : project_(project), pattern_(pattern) {}

  std::vector<std::string> run(const fs::path& location) {
    std::error_code ec;
    const auto status = fs::status(location, ec);  // a location that is a link is followed
    if (ec) return std::move(lines_);
    if (status.type() == fs::file_type::directory) {
      if (!is_skipped_dir_name(location.filename().native())) walk_folder(location);
    } else if (status.type() == fs::file_type::regular) {
      search_file(location);
    }
    return std::move(lines_);
  }

 private:
  bool full() const { return lines_.size() >= GREP_MAX_MATCHES; }

  void walk_folder(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; !full() && it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return;
      const auto& entry = *it;
      const auto type = listed_type(entry);  // links are never followed
      if (type == fs::file_type::directory) {
        if (!is_skipped_dir_name(entry.path().filename().native())) walk_folder(entry.path());
      } else if (type == fs::file_type::regular) {
        search_file(entry.path());
      }
    }
  }

  void search_file(const fs::path& file) {
    // Reading at most one byte past the bound tells the size without asking for it apart.
    auto size = read_file_limited(file, buffer_, GREP_MAX_FILE_BYTES);
    if (!size || *size > GREP_MAX_FILE_BYTES) return;
    std::string_view bytes(buffer_.data(), *size);
    const std::size_t sniff = std::min(bytes.size(), GREP_SNIFF_BYTES);
    if (sniff != 0 && std::memchr(bytes.data(), '\0', sniff) != nullptr) return;
    if (!is_valid_utf8(bytes)) {
      lossy_storage_ = utf8_lossy(bytes);
      bytes = lossy_storage_;
    }
    const std::string_view text = without_crlf(bytes, crlf_storage_);

    found_.clear();
    pattern_.matching_lines(text, GREP_MAX_MATCHES - lines_.size(), found_);
    if (found_.empty()) return;
    const std::string shown = relative_display_path(file, project_);
    for (const auto& [number, line] : found_) {
      const auto cut = line.substr(0, utf8_prefix_bytes(line, GREP_LINE_CHARS));
      lines_.push_back(fmt::format("{}:{}:{}", shown, number, cut));
    }
  }

  const fs::path& project_;
  const GrepPattern& pattern_;
  std::vector<std::string> lines_;
  std::vector<std::pair<std::uint64_t, std::string_view>> found_;
  std::string buffer_;
  std::string lossy_storage_;
  std::string crlf_storage_;
};

}  // namespace

hx::Result<GrepPattern> GrepPattern::compile(std::string_view pattern, std::string_view flags) {
  const bool insensitive = flags.find('i') != std::string_view::npos;
  GrepPattern compiled;
  compiled.exact_ = compile_re2(pattern, insensitive);
  if (!compiled.exact_->ok()) return hx::fail(fmt::format("invalid regex: {}", compiled.exact_->error()));
  if (whole_text_search_is_safe(pattern)) {
    auto whole = compile_re2(fmt::format("(?m){}", pattern), insensitive);
    if (whole->ok()) compiled.whole_ = std::move(whole);
  }
  return compiled;
}

GrepPattern::GrepPattern(GrepPattern&&) noexcept = default;
GrepPattern& GrepPattern::operator=(GrepPattern&&) noexcept = default;
GrepPattern::~GrepPattern() = default;

bool GrepPattern::matches_line(std::string_view line) const {
  return re2::RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *exact_);
}

void GrepPattern::matching_lines(
    std::string_view text, std::size_t max,
    std::vector<std::pair<std::uint64_t, std::string_view>>& out) const {
  const re2::StringPiece whole_text(text.data(), text.size());
  std::uint64_t newlines = 0;  // line feeds before `counted`
  std::size_t counted = 0;
  std::size_t pos = 0;
  while (pos < text.size() && out.size() < max) {
    std::size_t line_start = pos;
    if (whole_) {
      re2::StringPiece hit;
      if (!whole_->Match(whole_text, pos, text.size(), re2::RE2::UNANCHORED, &hit, 1)) return;
      const auto at = static_cast<std::size_t>(hit.data() - text.data());
      if (at >= text.size()) return;  // an empty match after the last line feed
      const auto before = text.substr(pos, at - pos).rfind('\n');
      if (before != std::string_view::npos) line_start = pos + before + 1;
    }
    const std::size_t nl = text.find('\n', line_start);
    const std::size_t line_end = nl == std::string_view::npos ? text.size() : nl;
    newlines += static_cast<std::uint64_t>(
        std::count(text.begin() + counted, text.begin() + line_start, '\n'));
    counted = line_start;
    const auto line = text.substr(line_start, line_end - line_start);
    if (matches_line(line)) out.emplace_back(newlines + 1, line);
    pos = line_end + 1;
  }
}

std::vector<std::string> grep_search(const fs::path& location, const fs::path& project,
                                     const GrepPattern& pattern) {
  return GrepWalk(project, pattern).run(location);
}

}  // namespace hx::runner
