#include "auth_proxy/upstream_client.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>

#include <curl/curl.h>
#include <fmt/format.h>

#include "auth_proxy/test_hooks.h"
#include "platform/ascii_case.h"

namespace hx::auth_proxy {
namespace {

using Clock = std::chrono::steady_clock;

// How long one wait for socket activity may last before the deadlines are checked again.
constexpr std::chrono::milliseconds kPollSlice{200};

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

std::string_view trim_ows(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// A header value may not smuggle a second header line into the request.
bool is_safe_header_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// What the callbacks learn while a transfer runs.
struct Transfer {
  std::chrono::milliseconds body_timeout{};
  Clock::time_point head_deadline{};  // for every answer's head, redirects included
  Clock::time_point deadline{};       // of the current phase
  bool in_body = false;               // the final answer's head has ended
  int status = 0;                     // of the answer whose head is being read
  bool has_location = false;
  std::optional<std::string> content_type;
  std::string body;
  curl_off_t received = 0;
  bool unstored = false;  // a callback could not store what arrived, and ended the transfer
};

// "HTTP/1.1 302 Found" -> 302; 0 when the line has no status.
int parse_status(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int status = 0;
  for (const char c : line.substr(space + 1, 3)) {
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

bool is_interim(int status) { return status >= 100 && status < 200; }

// The statuses the client follows (CURLOPT_FOLLOWLOCATION) when a Location comes with them.
bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The failure text of an answer whose head or body could not be stored.
constexpr std::string_view kUnstored = "not enough memory to hold the answer";

// A request body as libcurl reads it: copied from its blocks piece by piece as the request goes
// out, never whole. libcurl seeks back to the start when it sends the request again: on a fresh
// connection after a kept one turned out closed, or to a redirect that keeps the body.
struct Upload {
  const BodyBlocks* body = nullptr;
  std::uint64_t offset = 0;
};

size_t on_read(char* out, size_t size, size_t count, void* user) {
  auto& upload = *static_cast<Upload*>(user);
  const std::size_t copied = upload.body->copy_out(upload.offset, {out, size * count});
  upload.offset += copied;
  return copied;
}

int on_seek(void* user, curl_off_t offset, int origin) {
  auto& upload = *static_cast<Upload*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > upload.body->size()) {
    return CURL_SEEKFUNC_FAIL;
  }
  upload.offset = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// libcurl's C frames cannot carry an exception: a callback whose step throws (only its
// allocations can) lets go of the body stored so far and ends the transfer with the abort
// value, and send() reports what the transfer's state says.
template <class Step>
size_t guarded(Transfer& t, size_t size, Step&& step) noexcept {
  try {
    step();
    return size;
  } catch (...) {
    t.unstored = true;
    std::string().swap(t.body);
    return CURL_WRITEFUNC_ERROR;
  }
}

// One line of an answer's head, its final empty line included.
void take_header_line(Transfer& t, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    // A new answer begins (after an interim answer or a redirect): the head's one deadline,
    // set when the request left, still holds, so a chain of redirects cannot stretch it.
    t.in_body = false;
    t.deadline = t.head_deadline;
    t.status = parse_status(line);
    t.has_location = false;
    t.content_type.reset();
    t.body.clear();
  } else if (trim_ows(line).empty()) {
    // An interim answer or a redirect that will be followed is part of the wait for the
    // final head; only the final answer's body gets a limit of its own.
    if (!is_interim(t.status) && !(is_redirect(t.status) && t.has_location)) {
      t.in_body = true;
      t.deadline = Clock::now() + t.body_timeout;
    }
  } else if (hx::ascii_istarts_with(line, "location:")) {
    t.has_location = true;
  } else if (hx::ascii_istarts_with(line, "content-type:")) {
#ifdef HALVANTH_TEST_HOOKS
    test_hooks::before_answer_storage(test_hooks::StorageFault::head);
#endif
    t.content_type = std::string(trim_ows(line.substr(13)));
  }
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  return guarded(t, line.size(), [&] { take_header_line(t, line); });
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  return guarded(t, size * count, [&] {
#ifdef HALVANTH_TEST_HOOKS
    test_hooks::before_answer_storage(test_hooks::StorageFault::body);
#endif
    t.body.append(data, size * count);
    t.received += static_cast<curl_off_t>(size * count);
  });
}

// Leaves the client ready for the next send, on every way out of this one, a thrown exception
// included: a handle left in the multi handle would refuse every later transfer.
class TransferEnd {
 public:
  TransferEnd(CURL* easy, CURLM* multi) : easy_(easy), multi_(multi) {}
  TransferEnd(const TransferEnd&) = delete;
  TransferEnd& operator=(const TransferEnd&) = delete;
  ~TransferEnd() {
    // Removing the handle aborts an unfinished transfer; removing one not added does nothing.
    curl_multi_remove_handle(multi_, easy_);
    // The header list, the transfer's state and the request body die with send().
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(easy_, CURLOPT_READDATA, nullptr);
    curl_easy_setopt(easy_, CURLOPT_SEEKDATA, nullptr);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);  // the line above made the handle a POST
  }

 private:
  CURL* easy_;
  CURLM* multi_;
};

}  // namespace

struct UpstreamClient::Handles {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  std::array<char, CURL_ERROR_SIZE> error{};
  ~Handles() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

std::string_view upstream_method(std::string_view page_method) {
  for (std::string_view kept : {"POST", "PUT", "DELETE", "PATCH"}) {
    if (page_method == kept) return kept;
  }
  return "GET";
}

hx::Result<std::unique_ptr<UpstreamClient>> UpstreamClient::create(std::chrono::milliseconds head_timeout,
                                                                   std::chrono::milliseconds body_timeout) {
  if (const auto code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return hx::fail(curl_easy_strerror(code));
  }
  auto handles = std::make_unique<Handles>();
  handles->easy = curl_easy_init();
  handles->multi = curl_multi_init();
  if (!handles->easy || !handles->multi) return hx::fail("could not create the HTTP client");
  // Settings for the handle's whole life; only the request's own options change per send.
  CURL* easy = handles->easy;
  const auto set = [](CURLcode code) { return code == CURLE_OK; };
  if (!set(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, handles->error.data())) ||
      !set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L)) ||
      !set(curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "")) ||  // in-memory cookie engine
      !set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L)) ||
      !set(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects)) ||
      !set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https")) ||
      !set(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https")) ||
      !set(curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "")) ||  // all it can decode
      !set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header)) ||
      !set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body)) ||
      !set(curl_easy_setopt(easy, CURLOPT_READFUNCTION, on_read)) ||
      !set(curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, on_seek))) {
    return hx::fail("the HTTP client refused a setting");
  }
  return std::unique_ptr<UpstreamClient>(new UpstreamClient(std::move(handles), head_timeout, body_timeout));
}

UpstreamClient::UpstreamClient(std::unique_ptr<Handles> handles, std::chrono::milliseconds head_timeout,
                               std::chrono::milliseconds body_timeout)
    : handles_(std::move(handles)), head_timeout_(head_timeout), body_timeout_(body_timeout) {}

UpstreamClient::~UpstreamClient() = default;

hx::expected<UpstreamAnswer, UpstreamFailure> UpstreamClient::send(const UpstreamRequest& request) {
  CURL* easy = handles_->easy;
  handles_->error.fill('\0');

  if (!is_safe_header_value(request.origin) ||
      (request.content_type && !is_safe_header_value(*request.content_type))) {
    return hx::unexpected(UpstreamFailure{"invalid header value", false});
  }
  Slist headers;
  bool headers_complete = true;
  const auto add_header = [&](const std::string& line) {
    curl_slist* head = curl_slist_append(headers.get(), line.c_str());
    if (!head) {
      headers_complete = false;
    } else if (!headers) {
      headers.reset(head);
    }
  };
  add_header(fmt::format("Origin: {}", request.origin));
  add_header(fmt::format("Referer: {}/", request.origin));
  if (request.content_type) {
    // "Name;" is libcurl's way of sending a header with an empty value.
    add_header(request.content_type->empty() ? std::string("Content-Type;")
                                             : fmt::format("Content-Type: {}", *request.content_type));
  } else {
    add_header("Content-Type:");  // suppress libcurl's form default on bodies
  }
  add_header("Expect:");  // the body goes at once, without waiting for "100 Continue"
  if (!headers_complete) return hx::unexpected(UpstreamFailure{"out of memory", false});

  const std::string url(request.url);
  Transfer transfer;
  Upload upload{&request.body, 0};
  transfer.body_timeout = body_timeout_;
  transfer.head_deadline = Clock::now() + head_timeout_;
  transfer.deadline = transfer.head_deadline;
  // Declared after what the handle is pointed at, so it lets go of them before they die.
  const TransferEnd end{easy, handles_->multi};
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);

  const std::uint64_t body_size = request.body.size();
  const bool carries_body =
      request.method == "POST" || request.method == "PUT" || request.method == "PATCH" || body_size > 0;
  if (carries_body) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // The size, so the body goes with a Content-Length rather than chunked; an empty body is
    // given as empty fields, a body with bytes is read through on_read.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_size));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body_size == 0 ? "" : nullptr);
    curl_easy_setopt(easy, CURLOPT_READDATA, &upload);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, &upload);
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);  // also drops the previous request's body
  }
  // POST stays a plain POST, so a 302 or 303 answer turns it into a GET as browsers do; any
  // other method that carries a body (a GET with one included) is named explicitly.
  const std::string method(request.method);
  const bool custom = method != (carries_body ? "POST" : "GET");
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, custom ? method.c_str() : nullptr);

  CURLM* multi = handles_->multi;
  if (const auto code = curl_multi_add_handle(multi, easy); code != CURLM_OK) {
    return hx::unexpected(UpstreamFailure{curl_multi_strerror(code), false});
  }
  std::optional<CURLcode> done;
  std::optional<std::string> failure;
  // The transfer runs until it ends, the multi handle fails, or the current phase overstays.
  while (!done && !failure) {
    int running = 0;
    if (const auto code = curl_multi_perform(multi, &running); code != CURLM_OK) {
      failure = curl_multi_strerror(code);
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) done = msg->data.result;
    }
    if (done) break;
    const auto now = Clock::now();
    if (now >= transfer.deadline) {
      const auto limit = transfer.in_body ? body_timeout_ : head_timeout_;
      failure = fmt::format("Operation timed out after {} milliseconds with {} bytes received", limit.count(),
                            transfer.received);
      break;
    }
    const auto wait =
        std::min(std::chrono::duration_cast<std::chrono::milliseconds>(transfer.deadline - now) +
                     std::chrono::milliseconds(1),
                 kPollSlice);
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }

  if (transfer.unstored) return hx::unexpected(UpstreamFailure{std::string(kUnstored), transfer.in_body});
  if (failure) return hx::unexpected(UpstreamFailure{*failure, transfer.in_body});
  if (*done != CURLE_OK) {
    std::string text = handles_->error[0] != '\0' ? std::string(handles_->error.data())
                                                  : std::string(curl_easy_strerror(*done));
    return hx::unexpected(UpstreamFailure{std::move(text), transfer.in_body});
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return UpstreamAnswer{static_cast<int>(status), std::move(transfer.content_type), std::move(transfer.body)};
}

}  // namespace hx::auth_proxy
