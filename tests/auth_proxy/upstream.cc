/*
 * A fake HTTP upstream for the proxy tests: a cpp-httplib server on a loopback port, run on its
 * own thread. Every request reaches route through route_raw_requests with its body raw; route
 * records it and answers by path. Records of requests (seen_) and of written answers (sent_) share
 * one mutex with the stall flags. Two condition variables wake waiters: arrived_cv_ for
 * await_request, released_cv_ for stall and stall_at. The constructor returns only once the server
 * runs, and the destructor releases every stall before stopping, so a blocked handler cannot hold
 * up the join.
 */
#include "auth_proxy/upstream.h"

#include "auth_proxy/raw_routes.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <zlib.h>

namespace hx::auth_proxy::testing {
namespace {

// No stall lasts longer than this, even when a test forgets to release it.
constexpr std::chrono::seconds kStallBound{20};

// Compresses in a single deflate call with Z_FINISH into a buffer sized by deflateBound, which
// bounds the output for the whole input, then trims the result to total_out. It throws when setup
// fails or when the stream did not end.
std::string gzip(std::string_view text) {
  z_stream z{};
  constexpr int kGzipWindowBits = 15 + 16;  // 16 selects the gzip wrapper
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

}  // namespace

std::optional<std::string> SeenRequest::header(const std::string& name) const {
  const auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

Upstream::Upstream() {
  // Bodies are recorded raw, as the proxy sent them, whatever their type.
  route_raw_requests(server_, [this](const httplib::Request& req, RawBody body, httplib::Response& res) {
    route(req, body.bytes, res);
  });
  // The server calls its logger once an answer's last byte is written.
  server_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
    // The time is taken before locking, so waiting for the mutex does not push the recorded moment
    // later.
    const auto at = std::chrono::steady_clock::now();
    const std::lock_guard lock(mutex_);
    sent_.push_back({req.target, at});
  });
  // A short keep-alive lets the upstream stop soon even while a proxy keeps its connection.
  server_.set_keep_alive_timeout(1);
  server_.set_tcp_nodelay(true);
  const int port = server_.bind_to_any_port("127.0.0.1");
  // Throwing here, before the thread starts, leaves no thread for the destructor to join.
  if (port <= 0) throw std::runtime_error("upstream could not bind");
  port_ = static_cast<std::uint16_t>(port);
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::yield();
}

// release comes first so that handlers blocked in stall or stall_at return; stop alone would leave
// the join waiting on them for up to kStallBound.
Upstream::~Upstream() {
  release();
  server_.stop();
  thread_.join();
}

std::string Upstream::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Returns a copy made under the lock, so the caller holds a snapshot while handlers go on
// appending.
std::vector<SeenRequest> Upstream::seen() const {
  const std::lock_guard lock(mutex_);
  return seen_;
}

std::vector<SentAnswer> Upstream::sent() const {
  const std::lock_guard lock(mutex_);
  return sent_;
}

// Sets the flag under the lock and notifies after leaving it. Every waiter in stall and stall_at
// wakes, and later calls find the flag set.
void Upstream::release() {
  {
    const std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_cv_.notify_all();
}

// Returns on release or after kStallBound, whichever comes first. The handler then answers either
// way.
void Upstream::stall() {
  std::unique_lock lock(mutex_);
  released_cv_.wait_for(lock, kStallBound, [this] { return released_; });
}

// Gates are named, and an open gate stays in the set, so later stall_at calls with that name pass
// at once.
void Upstream::open_gate(const std::string& name) {
  {
    const std::lock_guard lock(mutex_);
    open_gates_.insert(name);
  }
  released_cv_.notify_all();
}

void Upstream::stall_at(const std::string& name) {
  std::unique_lock lock(mutex_);
  released_cv_.wait_for(lock, kStallBound, [&] { return released_ || open_gates_.contains(name); });
}

// True as soon as any recorded request has exactly this target, including one recorded before the
// call. False after kStallBound. route notifies arrived_cv_ after each record.
bool Upstream::await_request(const std::string& target) const {
  std::unique_lock lock(mutex_);
  return arrived_cv_.wait_for(lock, kStallBound, [&] {
    return std::ranges::any_of(seen_, [&](const SeenRequest& seen) { return seen.target == target; });
  });
}

void Upstream::route(const httplib::Request& req, const std::string& body, httplib::Response& res) {
  const int now = ++in_flight_;
  // A compare-and-swap loop that raises the maximum. On failure compare_exchange_weak reloads
  // seen_max, so the loop ends once another thread has stored a value at least as high. For
  // example, with now 3 and seen_max 2 it stores 3; if 4 was stored meanwhile, seen_max becomes 4
  // and the loop stops.
  for (int seen_max = max_in_flight_.load(); now > seen_max;) {
    if (max_in_flight_.compare_exchange_weak(seen_max, now)) break;
  }
  {
    const std::lock_guard lock(mutex_);
    // Recorded before answering, so a request blocked in a stall is already visible to seen and
    // await_request.
    seen_.push_back({req.method, req.target, body, req.headers});
  }
  arrived_cv_.notify_all();
  // Matching uses the path without its query, while the record keeps the target. For example,
  // "/api/me?before" is recorded whole and gets the default JSON answer.
  const std::string& path = req.path;
  if (path == kLoginPath) {
    res.set_header("Set-Cookie", "session=abc; Path=/; HttpOnly");
    res.set_content("signed in", "text/plain");
  } else if (path == kLoginRedirectPath) {
    res.set_header("Set-Cookie", "redir=xyz; Path=/");
    res.set_redirect(kLandingPath, 302);
  } else if (path == kLandingPath) {
    res.set_content("landed", "text/plain");
  } else if (path.starts_with("/api/status/")) {
    // "/api/status/404" answers status 404 with "status body 404".
    res.status = std::stoi(path.substr(std::string_view("/api/status/").size()));
    res.set_content("status body " + std::to_string(res.status), "application/json");
  } else if (path == kStallHeadPath) {
    stall();
    res.set_content("late", "text/plain");
  } else if (path == kStallBodyPath) {
    // The first call, at offset 0, writes the 7 bytes. The next call blocks until release and then
    // ends the stream, so the body arrives in part and then waits.
    res.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("partial", 7);
      stall();
      sink.done();
      return true;
    });
  } else if (path == kBrokenBodyPath) {
    res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      // At offset 7 this returns false, which stops the provider, so the answer ends without its
      // last chunk.
      return offset == 0 && sink.write("partial", 7);  // then the connection drops
    });
  } else if (path == kGzipPath) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(gzip(kGzipText), "text/plain; charset=utf-8");
  } else if (path == kEchoPath) {
    res.set_content(body, "application/octet-stream");
  } else if (path.starts_with(kHopsPath)) {
    // Each hop answers within the proxy's head limit; together they take longer.
    std::this_thread::sleep_for(kHopDelay);
    // The number after kHopsPath counts the redirects left. For example, kHopsPath followed by "2"
    // redirects to "1", then to "0", which answers "arrived": three answers, each after kHopDelay.
    const int left = std::stoi(path.substr(std::string_view(kHopsPath).size()));
    if (left > 0) {
      res.set_redirect(kHopsPath + std::to_string(left - 1), 302);
    } else {
      res.set_content("arrived", "text/plain");
    }
  } else if (path == kSlowPath) {
    std::this_thread::sleep_for(kSlowAnswer);
    res.set_content("slow", "text/plain");
  } else if (path.starts_with(kGatePath)) {
    // The gate's name is the rest of the path after kGatePath.
    stall_at(path.substr(std::string_view(kGatePath).size()));
    res.set_content("passed", "text/plain");
  } else if (path == kLargeLatePath) {
    std::this_thread::sleep_for(kSlowAnswer);
    res.set_content(std::string(kLargeLateSize, 'L'), "application/octet-stream");
  } else if (path == kBadTypePath) {
    // A Content-Type whose parameter holds bytes outside ASCII.
    res.set_content("typed", "text/plain; name=caf\xC3\xA9");
  } else if (path == kHugeTypePath) {
    // A Content-Type over 90 KiB long.
    res.set_content("typed", "text/plain; name=" + std::string(90 * 1024, 'a'));
  } else if (path == kTypedRedirectPath) {
    // A redirect that carries its own body and type. Its target answers 200 with no body and no
    // type.
    res.set_redirect(kUntypedPath, 302);
    res.set_content("moved", "text/html");
  } else if (path == kUntypedPath) {
    res.status = 200;
  } else {
    res.set_content(R"({"ok":true})", "application/json");
  }
  --in_flight_;
}

}  // namespace hx::auth_proxy::testing
