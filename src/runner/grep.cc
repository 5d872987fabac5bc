#include "runner/grep.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/core.h>
#include <re2/re2.h>

#include "platform/folder_handle.h"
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
  if (pattern.find("\\A") != std::string_view::npos || pattern.find("\\z") != std::string_view::npos) {
    return false;
  }
  for (std::size_t at = pattern.find("(?"); at != std::string_view::npos; at = pattern.find("(?", at + 2)) {
    for (std::size_t i = at + 2; i < pattern.size() && pattern[i] != ')' && pattern[i] != ':'; ++i) {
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
  for (std::size_t at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", at + 2)) {
    storage.append(text.substr(from, at - from));
    from = at + 1;  // keeps the "\n"
  }
  storage.append(text.substr(from));
  return storage;
}

// What one searching thread keeps between files.
class FileSearch {
 public:
  explicit FileSearch(const GrepPattern& pattern) : pattern_(pattern) {}

  std::string& buffer() { return buffer_; }

  // Adds to `lines` the matching lines of the `size` bytes read into buffer() from `file`,
  // while `lines` holds fewer than `cap`.
  void search(std::size_t size, std::string_view file, const fs::path& project, std::size_t cap,
              std::vector<std::string>& lines) {
    if (size > GREP_MAX_FILE_BYTES || lines.size() >= cap) return;
    std::string_view bytes(buffer_.data(), size);
    const std::size_t sniff = std::min(bytes.size(), GREP_SNIFF_BYTES);
    if (sniff != 0 && std::memchr(bytes.data(), '\0', sniff) != nullptr) return;
    if (!is_valid_utf8(bytes)) {
      lossy_storage_ = utf8_lossy(bytes);
      bytes = lossy_storage_;
    }
    const std::string_view text = without_crlf(bytes, crlf_storage_);

    found_.clear();
    pattern_.matching_lines(text, cap - lines.size(), found_);
    if (found_.empty()) return;
    const std::string shown = relative_display_path(fs::path(file), project);
    for (const auto& [number, line] : found_) {
      const auto cut = line.substr(0, utf8_prefix_bytes(line, GREP_LINE_CHARS));
      lines.push_back(fmt::format("{}:{}:{}", shown, number, cut));
    }
  }

 private:
  const GrepPattern& pattern_;
  std::vector<std::pair<std::uint64_t, std::string_view>> found_;
  std::string buffer_;
  std::string lossy_storage_;
  std::string crlf_storage_;
};

// Files that follow one another in the walk within one folder, searched as one piece of work.
struct Segment {
  std::shared_ptr<const platform::FolderHandle> folder;
  std::string folder_path;
  std::vector<std::string> names;
  std::vector<std::string> lines;  // found; never more than the whole search may keep
  bool taken = false;
  bool done = false;
};

// The walk lists folders on the calling thread and cuts the files into segments in walk
// order; helper threads search segments as they come, and the walk takes their lines in
// segment order, so the result is the single-threaded walk's, cap included.
class GrepWalk {
 public:
  GrepWalk(const fs::path& project, const GrepPattern& pattern)
      : project_(project), pattern_(pattern), own_search_(pattern) {}

  ~GrepWalk() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    for (auto& helper : helpers_) helper.join();
  }

  std::vector<std::string> run(const fs::path& location) {
    std::error_code ec;
    const auto status = fs::status(location, ec);  // a location that is a link is followed
    if (ec) return std::move(lines_);
    if (status.type() == fs::file_type::directory) {
      if (is_skipped_dir_name(location.filename().native())) return std::move(lines_);
      auto folder = platform::FolderHandle::open(location.native());
      if (!folder) return std::move(lines_);
      path_ = location.native();
      walk_folder(std::make_shared<const platform::FolderHandle>(std::move(*folder)));
      close_segment();
      finish();
    } else if (status.type() == fs::file_type::regular) {
      auto size = read_file_limited(location, own_search_.buffer(), GREP_MAX_FILE_BYTES);
      if (size) own_search_.search(*size, location.native(), project_, GREP_MAX_MATCHES, lines_);
    }
    return std::move(lines_);
  }

 private:
  // Segments waiting or being searched at one time; each holds its folder open.
  static constexpr std::size_t kInFlight = 64;
  static constexpr std::size_t kSegmentFiles = 32;
  static constexpr unsigned kMostHelpers = 3;

  bool full() const { return lines_.size() >= GREP_MAX_MATCHES; }

  void start_helpers() {
    helpers_started_ = true;
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned count = std::min(kMostHelpers, cores > 1 ? cores - 1 : 0u);
    for (unsigned i = 0; i < count; ++i) {
      try {
        helpers_.emplace_back([this] { help(); });
      } catch (const std::system_error&) {
        break;  // the walk searches whatever no helper takes
      }
    }
  }

  // `path_` names `folder` while it is walked; each entry's name is added while it is visited.
  void walk_folder(const std::shared_ptr<const platform::FolderHandle>& folder) {
    folder->list([&](const platform::ListedEntry& entry) {
      if (entry.kind == platform::ListedKind::folder) {  // links are never followed
        if (is_skipped_dir_name(entry.name)) return true;
        auto child = folder->open_child(entry.name.data());
        if (!child) return true;
        close_segment();
        const std::size_t length = enter(entry.name);
        walk_folder(std::make_shared<const platform::FolderHandle>(std::move(*child)));
        close_segment();
        path_.resize(length);
      } else if (entry.kind == platform::ListedKind::regular) {
        if (!open_) {
          open_ = std::make_unique<Segment>();
          open_->folder = folder;
          open_->folder_path = path_;
        }
        open_->names.emplace_back(entry.name);
        if (open_->names.size() >= kSegmentFiles) close_segment();
      }
      return !full();
    });
  }

  // Adds `name` to path_; the length to cut it back to.
  std::size_t enter(std::string_view name) {
    const std::size_t length = path_.size();
    append_component(path_, name);
    return length;
  }

  // Hands the segment being filled to the searchers, and takes in what they finished.
  void close_segment() {
    if (!open_) return;
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(open_));
    // A search of a few files ends before helper threads would have started.
    if (!helpers_started_ && queue_.size() > 1) start_helpers();
    work_ready_.notify_one();
    collect(lock);
    // Bounded: the walk helps search, then waits, while too much lies ahead of the result.
    while (!full() && queue_.size() >= kInFlight) {
      if (!search_one(lock)) segment_done_.wait(lock);
      collect(lock);
    }
  }

  // Waits for every segment in the queue, or until the result is full.
  void finish() {
    std::unique_lock lock(mutex_);
    collect(lock);
    while (!full() && !queue_.empty()) {
      if (!search_one(lock)) segment_done_.wait(lock);
      collect(lock);
    }
  }

  // Takes the finished segments at the front of the queue into the result, in order.
  void collect(std::unique_lock<std::mutex>&) {
    if (failure_) std::rethrow_exception(failure_);
    while (!full() && !queue_.empty() && queue_.front()->done) {
      auto& found = queue_.front()->lines;
      const std::size_t room = GREP_MAX_MATCHES - lines_.size();
      for (std::size_t i = 0; i < found.size() && i < room; ++i) {
        lines_.push_back(std::move(found[i]));
      }
      queue_.pop_front();
    }
  }

  // Searches the first segment nobody took; false when there is none.
  bool search_one(std::unique_lock<std::mutex>& lock) {
    Segment* segment = take();
    if (!segment) return false;
    lock.unlock();
    search_segment(*segment, own_search_);
    lock.lock();
    segment->done = true;
    return true;
  }

  Segment* take() {
    for (auto& segment : queue_) {
      if (!segment->taken) {
        segment->taken = true;
        return segment.get();
      }
    }
    return nullptr;
  }

  void help() {
    FileSearch search(pattern_);
    std::unique_lock lock(mutex_);
    for (;;) {
      Segment* segment = nullptr;
      work_ready_.wait(lock, [&] { return stopping_ || (segment = take()) != nullptr; });
      if (!segment) return;
      lock.unlock();
      std::exception_ptr failure;
      try {
        search_segment(*segment, search);
      } catch (...) {
        failure = std::current_exception();  // the walk rethrows it, as a lone search would
      }
      lock.lock();
      if (failure && !failure_) failure_ = failure;
      segment->done = true;
      segment_done_.notify_all();
    }
  }

  void search_segment(Segment& segment, FileSearch& search) {
    std::string file = segment.folder_path;
    for (const auto& name : segment.names) {
      if (segment.lines.size() >= GREP_MAX_MATCHES) break;
      auto size = segment.folder->read_file(name.c_str(), search.buffer(), GREP_MAX_FILE_BYTES);
      if (!size) continue;
      file.resize(segment.folder_path.size());
      append_component(file, name);
      search.search(*size, file, project_, GREP_MAX_MATCHES, segment.lines);
    }
  }

  const fs::path& project_;
  const GrepPattern& pattern_;
  FileSearch own_search_;
  std::vector<std::string> lines_;
  std::string path_;
  std::unique_ptr<Segment> open_;  // the segment the walk is filling

  std::mutex mutex_;  // guards the queue, the segments' flags and stopping_
  std::condition_variable work_ready_;
  std::condition_variable segment_done_;
  std::deque<std::unique_ptr<Segment>> queue_;  // handed over, not yet in the result
  bool stopping_ = false;
  bool helpers_started_ = false;
  std::exception_ptr failure_;  // the first a helper met
  std::vector<std::thread> helpers_;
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

void GrepPattern::matching_lines(std::string_view text, std::size_t max,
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
      // An empty match at the very end is past the last line only when a line feed ends the
      // text; otherwise it is the end of an unterminated last line, which "$" matches.
      if (at >= text.size() && text.back() == '\n') return;
      const auto before = text.substr(pos, at - pos).rfind('\n');
      if (before != std::string_view::npos) line_start = pos + before + 1;
    }
    const std::size_t nl = text.find('\n', line_start);
    const std::size_t line_end = nl == std::string_view::npos ? text.size() : nl;
    newlines +=
        static_cast<std::uint64_t>(std::count(text.begin() + counted, text.begin() + line_start, '\n'));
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
