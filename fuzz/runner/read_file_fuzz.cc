// "runner.read_file" on a file of fuzzed bytes with fuzzed raw/offset/limit options, against a
// reference written from the task's rules: a NUL in the first 8000 bytes refuses the file,
// lines end at a line feed (a carriage return right before it goes too, a final line feed
// starts no line), numbering from 1 in a six-wide field, lines before the offset skipped,
// and the truncation note only when a line beyond the limit exists.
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
#include "runner/fs_read.h"
#include "runner/utf8_text.h"

namespace {

using hx::fuzz::check;
namespace fs = std::filesystem;

constexpr std::string_view kShown = "dir/notes.txt";
constexpr std::string_view kNote = "\xE2\x80\xA6 (truncated; use offset/limit to read more)\n";

// One file rewritten for every input.
const fs::path& scratch_file() {
  static const fs::path file = hx::fuzz::scratch_folder("halvanth-fuzz-read") / "file.txt";
  return file;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, lf - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = lf + 1;
  }
  return lines;
}

std::string numbered(std::string_view text, std::uint64_t offset, std::optional<std::uint64_t> limit) {
  const auto lines = lines_of(text);
  const std::uint64_t first = offset == 0 ? 1 : offset;
  std::string out;
  std::uint64_t written = 0;
  for (std::uint64_t number = first; number <= lines.size(); ++number) {
    if (limit && written == *limit) {
      out += kNote;
      break;
    }
    std::string label = std::to_string(number);
    if (label.size() < 6) label.insert(0, 6 - label.size(), ' ');
    out += label + '\t';
    out += lines[number - 1];
    out += '\n';
    ++written;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  hx::runner::ReadFileOptions options;
  options.raw = in.ConsumeBool();
  // Mostly small numbers, so that offsets and limits fall inside the file.
  options.offset = in.ConsumeBool() ? in.ConsumeIntegral<std::uint64_t>()
                                    : in.ConsumeIntegralInRange<std::uint64_t>(0, 40);
  if (in.ConsumeBool()) {
    options.limit = in.ConsumeBool() ? in.ConsumeIntegral<std::uint64_t>()
                                     : in.ConsumeIntegralInRange<std::uint64_t>(0, 40);
  }
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  {
    std::ofstream out(scratch_file(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) hx::fuzz::fault("scratch file not written");
  }

  auto result = hx::runner::read_text_file(scratch_file(), kShown, options);
  const bool binary = bytes.substr(0, 8000).find('\0') != std::string::npos;
  if (binary) {
    check(!result && result.error() == std::string(kShown) +
                                           " looks like a binary file \xE2\x80\x94 use run_code to handle it",
          "a file with a NUL in its first 8000 bytes was not refused as binary");
    return 0;
  }
  check(result.has_value(), "a text file was refused", result ? "" : result.error());
  check(hx::is_valid_utf8(*result), "answer is not valid UTF-8");
  const std::string text = hx::runner::utf8_lossy(bytes);
  const std::string expected = options.raw ? text : numbered(text, options.offset, options.limit);
  check(*result == expected, "answer differs from the reference", *result);
  return 0;
}
