// Absolute URLs as the pages receive them, and the deep-link announcements made of them:
// a URL read is the same text with only its scheme lower-cased, reading it again changes
// nothing, refusals are the reader's own texts, and the log line never shows a query or a
// fragment.
// Memory: a few copies of one input (-rss_limit_mb=512).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "shell/deep_links.h"
#include "shell/web_url.h"

namespace {

using hx::fuzz::check;

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void check_one(std::string_view text) {
  const auto url = hx::shell::normalise_absolute_url(text);
  if (!url) {
    check(url.error() == hx::shell::kRelativeUrl ||
              (url.error().starts_with("invalid URL (") && url.error().ends_with(")")),
          "url.error() == hx::shell::kRelativeUrl || (url.error().starts_with(\"invalid URL (\") "
          "&& url.error().ends_with(\")\"))");
    return;
  }
  check(url->size() == text.size(), "url->size() == text.size()");
  const std::size_t colon = text.find(':');
  check(colon != std::string_view::npos && colon > 0, "colon != std::string_view::npos && colon > 0");
  for (std::size_t i = 0; i < text.size(); ++i) {
    check((*url)[i] == (i < colon ? lower_ascii(text[i]) : text[i]),
          "(*url)[i] == (i < colon ? lower_ascii(text[i]) : text[i])");
  }
  const auto again = hx::shell::normalise_absolute_url(*url);
  check(again && *again == *url, "again && *again == *url");
}

// Lines of the input as one announcement.
void check_announcement(std::string_view text) {
  nlohmann::json payload = nlohmann::json::array();
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    payload.push_back(std::string(text.substr(start, end - start)));
    start = end + 1;
  }
  const auto urls = hx::shell::deep_link_urls(payload);
  bool all_read = true;
  for (const auto& element : payload) {
    all_read =
        all_read && hx::shell::normalise_absolute_url(element.get_ref<const std::string&>()).has_value();
  }
  check(urls.has_value() == all_read, "urls.has_value() == all_read");
  if (!urls) return;
  check(urls->size() == payload.size(), "urls->size() == payload.size()");
  const std::string line = hx::shell::deep_link_log_line(*urls);
  constexpr std::string_view kPrefix = "halvanth-desktop: deep-link received: ";
  check(line.starts_with(kPrefix), "line.starts_with(kPrefix)");
  // URL texts hold neither quotes nor backslashes nor control characters, so the list reads
  // back as JSON: each URL cut before its query and fragment.
  const auto shown = nlohmann::json::parse(line.substr(kPrefix.size()), nullptr, false);
  check(shown.is_array() && shown.size() == urls->size(), "shown.is_array() && shown.size() == urls->size()");
  for (std::size_t i = 0; i < urls->size(); ++i) {
    const std::string& cut = shown[i].get_ref<const std::string&>();
    check(cut.find_first_of("?#") == std::string::npos, "cut.find_first_of(\"?#\") == std::string::npos");
    check((*urls)[i].starts_with(cut), "(*urls)[i].starts_with(cut)");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_one(text);
  check_announcement(text);
  return 0;
}
