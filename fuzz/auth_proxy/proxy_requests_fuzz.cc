// The loopback proxy's server, fed page requests from memory: each input goes over one
// connection of a local socket pair into the server's own connection handling (the head's
// bound, admission, the body, the answers) and its upstream client, in front of a fake upstream
// that records what reached it. A request reaches the upstream only when the rules let it: the
// launch's secret as the target's first segment, one Host header naming the proxy itself, no
// Origin or an origin of the application's pages, a method the proxy serves (OPTIONS answered
// locally), a target under "/api/" or "/auth/" after the secret, and a body that arrived whole,
// framed by its length or by exactly "chunked"; and it arrives as the page sent it (method
// mapped, the target without the secret, same body, the upstream's own Origin).
// A request sent as it stands has "{s}" replaced by the secret, so seeds can carry it.
// Bounds: one socket pair per input, closed with it, and no thread: the server and the page
// side run on one IO context in this thread, forwarding included. The upstream client keeps one
// connection to the fake upstream, which runs on one server thread with its worker pool for the
// whole run. Memory: a few copies of one input (-rss_limit_mb=512).
#include <fuzzer/FuzzedDataProvider.h>
#include <httplib.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "auth_proxy/proxy_context.h"
#include "auth_proxy/raw_routes.h"
#include "auth_proxy/serve_auth_proxy.h"
#include "fuzz_check.h"
#include "halvanth/build_settings.h"
#include "reference/page_origin.h"

namespace {

namespace asio = boost::asio;

using hx::fuzz::check;

using hx::fuzz::same_ci;

// The port the page would have reached the proxy on; nothing listens there, requests come
// from memory.
constexpr std::uint16_t kProxyPort = 41'234;
// The launch's secret, fixed for the run so that inputs can name it.
constexpr std::string_view kSecret = "4f1c0e9ab27d3856c0de5a41f29b7e03d8c6a1b5e47f902c3b8d6e1a05f4c97d";

struct Seen {
  std::string method;
  std::string target;
  std::string body;
  std::optional<std::string> origin;
  std::optional<std::string> content_type;
};

std::optional<std::string> header(const httplib::Request& req, const char* name) {
  if (!req.has_header(name)) return std::nullopt;
  return req.get_header_value(name);
}

class FakeUpstream {
 public:
  FakeUpstream() {
    hx::auth_proxy::route_raw_requests(
        server_, [this](const httplib::Request& req, hx::auth_proxy::RawBody body, httplib::Response& res) {
          {
            const std::lock_guard lock(mutex_);
            seen_.push_back({req.method, req.target, std::move(body.bytes), header(req, "Origin"),
                             header(req, "Content-Type")});
          }
          res.set_content("{}", "application/json");
        });
    // Small answers go out at once, not after the client's delayed acknowledgement.
    server_.set_tcp_nodelay(true);
    // One connection from the proxy's client for the whole run.
    server_.set_keep_alive_max_count(1'000'000'000);
    server_.set_keep_alive_timeout(3600);
    const int port = server_.bind_to_any_port("127.0.0.1");
    check(port > 0, "port > 0");
    origin_ = "http://127.0.0.1:" + std::to_string(port);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  // Lives for the whole process: libFuzzer ends it by exit().
  FakeUpstream(const FakeUpstream&) = delete;
  FakeUpstream& operator=(const FakeUpstream&) = delete;

  const std::string& origin() const { return origin_; }
  std::vector<Seen> take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::string origin_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

// Writes the request as the page sent it, ends the stream, and reads the answers until the
// server closes; a write the server cut short (it refused the request) still has its answer read.
asio::awaitable<void> page_side(asio::local::stream_protocol::socket& page, std::string_view request,
                                std::string& answer) {
  constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);
  co_await asio::async_write(page, asio::buffer(request), no_throw);
  boost::system::error_code ignored;
  page.shutdown(asio::socket_base::shutdown_send, ignored);
  co_await asio::async_read(page, asio::dynamic_buffer(answer), no_throw);
}

struct Proxy {
  FakeUpstream upstream;
  hx::auth_proxy::ProxyContext context;
  asio::io_context io;

  Proxy() {
    auto client = hx::auth_proxy::UpstreamClient::create(std::chrono::seconds(5), std::chrono::seconds(5));
    check(client.has_value(), "client.has_value()");
    context.client = std::move(*client);
    context.port = kProxyPort;
    context.origin = upstream.origin();
    context.page_domain = hx::settings::kServiceDomain;
    context.secret = std::string(kSecret);
  }

  // One connection that carries `request` and then ends: what the server answered on it.
  std::string exchange(std::string_view request) {
    asio::local::stream_protocol::socket page(io);
    asio::local::stream_protocol::socket server(io);
    asio::local::connect_pair(page, server);
    std::string answer;
    const auto rethrow = [](const std::exception_ptr& e) {
      if (e) std::rethrow_exception(e);
    };
    asio::co_spawn(io,
                   hx::auth_proxy::serve_page_connection(
                       context, hx::auth_proxy::PageSocket(std::move(server)), io.get_executor()),
                   rethrow);
    asio::co_spawn(io, page_side(page, request, answer), rethrow);
    io.restart();
    io.run();
    return answer;
  }
};

Proxy& proxy() {
  static auto* instance = new Proxy();  // never destroyed: the upstream thread runs to exit
  return *instance;
}

// How a request's body is framed: as the server reads it, cut short by the end of the stream,
// malformed, or in a transfer coding the server refuses.
enum class Framing {
  length,
  chunked,
  length_cut,        // declares one byte more than it sends
  chunked_cut,       // no last chunk
  bad_chunk,         // a chunk size that is no number
  gzip,              // no final chunked: 400
  chunked_twice,     // 400
  chunked_identity,  // 400
  gzip_chunked,      // a coding the proxy does not decode under chunked: 501
  kMaxValue = gzip_chunked,
};

struct PageRequest {
  std::string method;
  std::string target;
  std::vector<std::string> hosts;
  std::optional<std::string> origin;
  std::optional<std::string> content_type;
  std::string body;
  Framing framing = Framing::length;
};

std::string pick(FuzzedDataProvider& input, std::initializer_list<std::string_view> choices,
                 std::size_t random_length) {
  const std::size_t index = input.ConsumeIntegralInRange<std::size_t>(0, choices.size());
  if (index == choices.size()) return input.ConsumeRandomLengthString(random_length);
  return std::string(choices.begin()[index]);
}

PageRequest page_request(FuzzedDataProvider& input) {
  const std::string port = std::to_string(kProxyPort);
  PageRequest r;
  r.method =
      pick(input,
           {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "CONNECT", "TRACE", "get", "PRI"}, 8);
  std::string upper(kSecret);
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  r.target = pick(input,
                  {"/" + std::string(kSecret), "/" + std::string(kSecret), "", "/" + upper,
                   "/" + std::string(kSecret.substr(1)), "/" + std::string(kSecret) + "x"},
                  70);
  r.target +=
      pick(input, {"/api/", "/auth/", "/", "/API/", "/apix/", "/api", "*", "http://127.0.0.1/api/"}, 16);
  r.target += input.ConsumeRandomLengthString(48);
  const int hosts = input.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < (hosts == 3 ? 1 : hosts); ++i) {
    r.hosts.push_back(pick(input,
                           {"127.0.0.1:" + port, "localhost:" + port, "LocalHost:" + port,
                            "127.0.0.1:" + std::to_string(kProxyPort + 1), "127.0.0.1",
                            "evil.example:" + port, "127.0.0.1.evil.example:" + port, "[::1]:" + port},
                           24));
  }
  const std::string domain = hx::settings::kServiceDomain;
  if (input.ConsumeBool()) {
    r.origin =
        pick(input,
             {"", "hxapp://localhost", "https://" + domain, "https://app." + domain,
              "https://app." + domain + ":443", "https://app." + domain + "/", "null", "https://evil.example",
              "http://app." + domain, "hxapp://localhost.evil", "https://evil" + domain},
             32);
  }
  if (input.ConsumeBool()) {
    r.content_type = pick(input,
                          {"application/json", "text/plain; charset=UTF-8", "multipart/form-data; boundary=x",
                           "application/x-www-form-urlencoded"},
                          32);
  }
  r.body = input.ConsumeRandomLengthString(256);
  r.framing = input.ConsumeEnum<Framing>();
  return r;
}

std::string serialise(const PageRequest& r) {
  std::string text = r.method + " " + r.target + " HTTP/1.1\r\n";
  for (const auto& host : r.hosts) text += "Host: " + host + "\r\n";
  if (r.origin) text += "Origin: " + *r.origin + "\r\n";
  if (r.content_type) text += "Content-Type: " + *r.content_type + "\r\n";
  if (r.body.empty()) return text + "\r\n";
  const auto length = [&](std::size_t declared) {
    return text + "Content-Length: " + std::to_string(declared) + "\r\n\r\n" + r.body;
  };
  const auto chunks = [&](std::string_view coding, std::string_view ending) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx", r.body.size());
    return text + "Transfer-Encoding: " + std::string(coding) + "\r\n\r\n" + size + "\r\n" + r.body + "\r\n" +
           std::string(ending);
  };
  switch (r.framing) {
    case Framing::length: return length(r.body.size());
    case Framing::chunked: return chunks("chunked", "0\r\n\r\n");
    case Framing::length_cut: return length(r.body.size() + 1);
    case Framing::chunked_cut: return chunks("chunked", "");
    case Framing::bad_chunk:
      return text + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" + r.body + "\r\n0\r\n\r\n";
    case Framing::gzip: return text + "Transfer-Encoding: gzip\r\n\r\n" + r.body;
    case Framing::chunked_twice: return chunks("chunked, chunked", "0\r\n\r\n");
    case Framing::chunked_identity: return chunks("chunked, identity", "0\r\n\r\n");
    case Framing::gzip_chunked: return chunks("gzip, chunked", "0\r\n\r\n");
  }
  return text;
}

// What an admitted request's body framing leads to before any other rule: nullopt when the body
// is read whole, 0 when it is cut short (no answer), else the refusal's status.
std::optional<int> body_outcome(const PageRequest& r) {
  if (r.body.empty()) return std::nullopt;
  switch (r.framing) {
    case Framing::length:
    case Framing::chunked: return std::nullopt;
    case Framing::length_cut:
    case Framing::chunked_cut: return 0;
    case Framing::bad_chunk:
    case Framing::gzip:
    case Framing::chunked_twice:
    case Framing::chunked_identity: return 400;
    case Framing::gzip_chunked: return 501;
  }
  return std::nullopt;
}

bool visible(std::string_view text, bool spaces) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x21 || b > 0x7E) {
      if (!(spaces && b == ' ')) return false;
    }
  }
  return !spaces || (!text.starts_with(' ') && !text.ends_with(' '));
}

// Requests whose parts cannot change how the request reads: the exact rules apply to them.
// The fake upstream's reader refuses a target with a second "?" (400) before it records the
// request, so such a request, forwarded all the same, is left to check_reached.
bool plain(const PageRequest& r) {
  bool ok = !r.method.empty() && visible(r.method, false) && !r.target.empty() && visible(r.target, false) &&
            std::ranges::count(r.target, '?') <= 1;
  for (const auto& host : r.hosts) ok = ok && !host.empty() && visible(host, true);
  if (r.origin) ok = ok && visible(*r.origin, true);
  if (r.content_type) ok = ok && !r.content_type->empty() && visible(*r.content_type, true);
  return ok;
}

bool routed(std::string_view method) {
  for (std::string_view m : {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    if (method == m) return true;
  }
  return false;
}

bool own_host(const PageRequest& r) {
  const std::string suffix = ":" + std::to_string(kProxyPort);
  if (r.hosts.size() != 1 || !r.hosts[0].ends_with(suffix)) return false;
  const std::string_view name = std::string_view(r.hosts[0]).substr(0, r.hosts[0].size() - suffix.size());
  return name == "127.0.0.1" || same_ci(name, "localhost");
}

// The target after the secret when its first path segment is exactly the secret.
std::optional<std::string_view> after_secret(std::string_view target) {
  const std::string prefix = "/" + std::string(kSecret);
  if (!target.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = target.substr(prefix.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?') return std::nullopt;
  return rest;
}

bool admitted(const PageRequest& r) {
  return after_secret(r.target) && own_host(r) &&
         (!r.origin || r.origin->empty() ||
          hx::fuzz::reference_origin(*r.origin, hx::settings::kServiceDomain));
}

// Under "/api/" or "/auth/", with no "." or ".." segment once "%2e" reads as ".": the path
// that arrives must be the path that was checked.
bool forwarded_target(std::string_view target) {
  if (!target.starts_with("/api/") && !target.starts_with("/auth/")) return false;
  std::string path(target.substr(0, target.find_first_of("?#")));
  for (std::size_t at = path.find('%'); at != std::string::npos; at = path.find('%', at + 1)) {
    if (path.size() - at >= 3 && path[at + 1] == '2' && (path[at + 2] == 'e' || path[at + 2] == 'E')) {
      path.replace(at, 3, ".");
    }
  }
  path += '/';
  return path.find("/./") == std::string::npos && path.find("/../") == std::string::npos;
}

std::string_view upstream_method(std::string_view method) {
  for (std::string_view kept : {"POST", "PUT", "DELETE", "PATCH"}) {
    if (method == kept) return kept;
  }
  return "GET";
}

int status_of(std::string_view answer) {
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
  return std::atoi(std::string(answer.substr(9, 3)).c_str());
}

std::optional<std::string> answer_header(std::string_view answer, std::string_view name) {
  const std::string_view head = answer.substr(0, answer.find("\r\n\r\n"));
  const std::string key = "\r\n" + std::string(name) + ": ";
  const auto at = head.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const auto start = at + key.size();
  return std::string(head.substr(start, head.find("\r\n", start) - start));
}

// What reached the upstream, whatever the page sent.
void check_reached(const Seen& seen) {
  check(forwarded_target(seen.target), "only /api/ and /auth/ targets reach the upstream", seen.target);
  check(seen.method == "GET" || seen.method == "POST" || seen.method == "PUT" || seen.method == "DELETE" ||
            seen.method == "PATCH",
        "seen.method == \"GET\" || seen.method == \"POST\" || seen.method == \"PUT\" || "
        "seen.method == \"DELETE\" || seen.method == \"PATCH\"");
  check(seen.origin == proxy().upstream.origin(), "seen.origin == proxy().upstream.origin()");
}

void check_plain(const PageRequest& r, const std::string& answer, const std::vector<Seen>& seen) {
  const int status = status_of(answer);
  if (!routed(r.method)) {
    check(seen.empty(), "seen.empty()");
    return;
  }
  // The HTTP reader refuses what it finds malformed (a method that is no token, for one)
  // before our rules see it: refused, nothing forwarded, no CORS grant. (A refused body's 400
  // carries the admitted page's grant.)
  if (status == 400 && !answer_header(answer, "Access-Control-Allow-Origin")) {
    check(seen.empty(), "seen.empty()");
    return;
  }
  if (!admitted(r)) {
    check(seen.empty() && status == 403, "seen.empty() && status == 403", answer);
    check(!answer_header(answer, "Access-Control-Allow-Origin"),
          "!answer_header(answer, \"Access-Control-Allow-Origin\")", answer);
    return;
  }
  const std::string allowed_origin = r.origin && !r.origin->empty() ? *r.origin : "*";
  // A body that did not arrive whole, or that the server does not read, is never forwarded: a
  // cut one gets no answer, a refused one its status with the page's CORS headers.
  if (const auto outcome = body_outcome(r)) {
    check(seen.empty() && status == *outcome, "seen.empty() && status == *outcome", answer);
    if (*outcome == 0) {
      check(answer.empty(), "answer.empty()", answer);
    } else {
      check(answer_header(answer, "Access-Control-Allow-Origin") == allowed_origin,
            "answer_header(answer, \"Access-Control-Allow-Origin\") == allowed_origin", answer);
    }
    return;
  }
  if (r.method == "OPTIONS") {
    check(seen.empty() && status == 204, "seen.empty() && status == 204");
    check(answer_header(answer, "Access-Control-Allow-Origin") == allowed_origin,
          "answer_header(answer, \"Access-Control-Allow-Origin\") == allowed_origin");
    return;
  }
  const std::string_view rest = *after_secret(r.target);
  if (!forwarded_target(rest)) {
    check(seen.empty() && status == 404, "seen.empty() && status == 404");
    return;
  }
  check(seen.size() == 1 && status == 200, "seen.size() == 1 && status == 200");
  check(answer_header(answer, "Access-Control-Allow-Origin") == allowed_origin,
        "answer_header(answer, \"Access-Control-Allow-Origin\") == allowed_origin");
  const Seen& got = seen.front();
  check(got.method == upstream_method(r.method), "got.method == upstream_method(r.method)");
  // A fragment never leaves the client.
  check(got.target == rest.substr(0, rest.find('#')), "got.target == rest.substr(0, rest.find('#'))");
  check(got.body == r.body, "got.body == r.body");
  check(got.content_type == r.content_type, "got.content_type == r.content_type");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Proxy& p = proxy();
  // An input that starts like a request line is sent as it stands.
  if (size > 0 && data[0] >= 'A' && data[0] <= 'Z') {
    std::string request(reinterpret_cast<const char*>(data), size);
    for (auto at = request.find("{s}"); at != std::string::npos;
         at = request.find("{s}", at + kSecret.size())) {
      request.replace(at, 3, kSecret);
    }
    (void)p.exchange(request);
    for (const auto& s : p.upstream.take()) check_reached(s);
    return 0;
  }
  // Otherwise up to three requests made of chosen parts, checked against the rules.
  FuzzedDataProvider input(data, size);
  for (int i = 0; i < 3 && input.remaining_bytes() > 0; ++i) {
    const PageRequest request = page_request(input);
    const std::string answer = p.exchange(serialise(request));
    const std::vector<Seen> seen = p.upstream.take();
    for (const auto& s : seen) check_reached(s);
    if (plain(request)) check_plain(request, answer, seen);
  }
  return 0;
}
