#include "runner/text_case.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

#include "platform/utf8.h"
#include "runner/utf8_text.h"

namespace hx::runner {

std::string lower_full(std::string_view text) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string out;
  out.reserve(text.size());
  std::u32string one;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = utf8_sequence_length(text.substr(i));
    if (len == 0) {
      out += text[i++];
      continue;
    }
    utf8_code_points(text.substr(i, len), one);
    i += len;
    const char32_t cp = one[0];
    if (cp < 0x80) {
      out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
    } else if (cp == 0x130) {
      out += "i\xCC\x87";  // the one code point whose full mapping is two characters
    } else {
      hx::append_utf8(out, utf8 ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8)) : cp);
    }
  }
  return out;
}

}  // namespace hx::runner
