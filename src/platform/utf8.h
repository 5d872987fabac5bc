#pragma once
// UTF-8 encoding of one code point, shared by every text writer here.
#include <string>

namespace hx {

void append_utf8(std::string& out, char32_t cp);

}  // namespace hx
