// Boost.URL 1.81 asserts on a scheme followed by a character outside the grammar ("x: "), a
// text it then refuses as it should; where assertions are compiled in, a page's URL must not
// end the program, so its assertions are left out of this, the one file that compiles it.
#define BOOST_DISABLE_ASSERTS
#include "shell/web_url.h"

#include <algorithm>

#include <boost/url/parse.hpp>
// Boost.URL is used header-only: its sources are compiled here, once for the program.
#include <boost/url/src.hpp>

#include "platform/ascii_case.h"

namespace hx::shell {

hx::Result<std::string> normalise_absolute_url(std::string_view text) {
  const auto parsed = boost::urls::parse_uri(text);
  if (!parsed) {
    if (boost::urls::parse_relative_ref(text)) return hx::fail(std::string(kRelativeUrl));
    return hx::fail("invalid URL (" + parsed.error().message() + ")");
  }
  std::string out(parsed->buffer());
  // The scheme is the text's first characters.
  std::transform(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(parsed->scheme().size()), out.begin(),
                 [](char c) { return hx::ascii_lower(c); });
  return out;
}

std::string_view without_query_and_fragment(std::string_view url) {
  return url.substr(0, url.find_first_of("?#"));
}

}  // namespace hx::shell
