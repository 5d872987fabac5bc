#pragma once
// UTF-8 helpers for file contents and names that may hold anything.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/utf8.h"  // hx::is_valid_utf8, hx::trim_unicode_white_space

namespace hx::runner {

// Length of the valid UTF-8 sequence starting at text[0]; 0 when it is not valid there.
std::size_t utf8_sequence_length(std::string_view text);

// The text with each invalid sequence (its longest valid-looking prefix) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The same, taking the bytes over without a copy when they are valid already (command output
// of many megabytes mostly is).
std::string utf8_lossy_moved(std::string&& bytes);

// The code points of valid UTF-8 `text`; false (and `out` unspecified) when it is not valid.
bool utf8_code_points(std::string_view text, std::u32string& out);

// Bytes taken by the first `chars` code points of valid UTF-8 `text` (all of it when shorter).
std::size_t utf8_prefix_bytes(std::string_view text, std::size_t chars);

}  // namespace hx::runner
