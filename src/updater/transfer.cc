/*
 * Performs one blocking GET with libcurl and wires the header and body callbacks to a Transfer
 * record for that call. on_header tracks the Content-Length of the latest answer. on_body refuses
 * non-2xx bodies, enforces the byte cap and forwards chunks to the caller's sink, and it records
 * which of these stopped the transfer. fetch then turns those flags and curl's result into a
 * status or an error, checked in a fixed order: refused status, then size cap, then sink abort,
 * then curl error.
 */
#include "updater/transfer.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>

#include "platform/ascii_case.h"

namespace hx::updater {
namespace {

// Both callbacks share this record for one fetch. It lives on fetch's stack, so the pointers it
// holds only need to outlive curl_easy_perform.
struct Transfer {
  CURL* curl = nullptr;
  const TransferPolicy* policy = nullptr;
  const ChunkSink* sink = nullptr;
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
  // Set by on_body just before it returns 0, so that fetch can tell why curl stopped with a write
  // error.
  bool over_limit = false;
  bool refused_status = false;
  bool sink_aborted = false;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Every answer of a redirect chain starts with its status line: only the last one's length
// counts.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // A new status line, such as the one after a redirect, forgets the previous answer's length, so
  // a redirect's Content-Length never reaches the sink.
  if (line.starts_with("HTTP/")) {
    t.total.reset();
  } else if (hx::ascii_istarts_with(line, "content-length:")) {
    // 15 is the length of "content-length:". An unparsable value leaves total empty.
    t.total = parse_content_length(trim(line.substr(15)));
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  long status = 0;
  // The status is read for every chunk. Returning 0 makes curl fail with a write error, which
  // fetch reports as a status rather than as an error.
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    t.refused_status = true;
    return 0;
  }
  const std::size_t n = size * count;
  t.received += n;
  // Bytes are counted before the sink sees them, so a chunk that crosses the cap is never handed
  // on: with max 100, chunks of 60 and 50 sum to 110 and the second is refused.
  if (t.received > t.policy->max_bytes) {
    t.over_limit = true;
    return 0;
  }
  if (!(*t.sink)(std::string_view(data, n), t.total)) {
    t.sink_aborted = true;
    return 0;
  }
  return n;
}

// curl_global_init is not thread-safe, so it runs once per process.
void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Only digits after an optional "+": "+42" gives 42, while " 42" and "-1" give none; from_chars
// refuses values beyond 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return n;
}

hx::Result<void> check_url(std::string_view url, const TransferPolicy& policy) {
  if (hx::ascii_istarts_with(url, "https://")) return {};
  if (policy.allow_http && hx::ascii_istarts_with(url, "http://")) return {};
  return hx::fail(fmt::format("update URL must use https: {}", url));
}

hx::Result<TransferResult> fetch(std::string_view url, const TransferPolicy& policy, const ChunkSink& sink,
                                 const std::function<std::string()>& abort_text) {
  if (auto ok = check_url(url, policy); !ok) return hx::fail(ok.error());
  init_curl();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return hx::fail("update download failed: cannot create an HTTP client");
  Transfer t;
  t.curl = curl.get();
  t.policy = &policy;
  t.sink = &sink;
  char error[CURL_ERROR_SIZE] = {};
  const std::string target(url);
  // The same list limits redirects, so an https URL cannot be redirected to http unless the policy
  // allows http.
  const char* protocols = policy.allow_http ? "https,http" : "https";
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, target.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!policy.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, policy.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, policy.connect_seconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, policy.low_speed_bytes);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, policy.low_speed_seconds);
  // curl refuses an announced size above the cap with CURLE_FILESIZE_EXCEEDED; on_body's own count
  // covers the other cases.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(policy.max_bytes));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "halvanth-desktop-updater");
  const CURLcode code = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // A non-2xx status is a result, not an error, whether on_body refused its body or the answer had
  // none.
  if (t.refused_status || (code == CURLE_OK && (status < 200 || status > 299))) return TransferResult{status};
  if (t.over_limit || code == CURLE_FILESIZE_EXCEEDED) {
    return hx::fail(fmt::format("update download exceeds {} bytes", policy.max_bytes));
  }
  // abort_text is called only at this point, so it can read whatever the sink recorded before
  // returning false.
  if (t.sink_aborted) return hx::fail(abort_text ? abort_text() : std::string("update download aborted"));
  if (code != CURLE_OK) {
    return hx::fail(
        fmt::format("update download failed: {}", error[0] != '\0' ? error : curl_easy_strerror(code)));
  }
  return TransferResult{status};
}

}  // namespace hx::updater
