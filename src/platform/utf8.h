#pragma once
// UTF-8 shared by every text reader and writer here: the encoding of one code point, the
// one strict check of a whole text, and the one Unicode white-space rule.
#include <string>
#include <string_view>

namespace hx {

void append_utf8(std::string& out, char32_t cp);

// True when `text` is well-formed UTF-8 (NUL included; no overlong forms, surrogates or code
// points past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// `text` without the Unicode white space at its start and end. Any bytes may be given: an
// invalid sequence is not white space, and no byte of it is removed.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace hx
