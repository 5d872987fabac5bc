#pragma once
// UTF-8 shared by every text reader and writer here: the encoding of one code point, and the
// one strict check of a whole text.
#include <string>
#include <string_view>

namespace hx {

void append_utf8(std::string& out, char32_t cp);

// True when `text` is well-formed UTF-8 (NUL included; no overlong forms, surrogates or code
// points past U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace hx
