#pragma once
// A real local upstream for the proxy's tests: cpp-httplib on 127.0.0.1:0 that records what
// it received and can set cookies, redirect, stall, fail and compress.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace hx::auth_proxy::testing {

// When the upstream finished sending the answer to one request.
struct SentAnswer {
  std::string target;
  std::chrono::steady_clock::time_point at;
};

struct SeenRequest {
  std::string method;
  std::string target;
  std::string body;
  httplib::Headers headers;

  std::optional<std::string> header(const std::string& name) const;
};

class Upstream {
 public:
  Upstream();
  ~Upstream();

  std::uint16_t port() const { return port_; }
  std::string origin() const;  // "http://127.0.0.1:{port}"
  std::vector<SeenRequest> seen() const;
  // Every answer the upstream finished sending, in that order.
  std::vector<SentAnswer> sent() const;
  // The largest number of requests the upstream was handling at one moment.
  int max_in_flight() const { return max_in_flight_.load(); }
  // Ends every stall at once (also done by the destructor).
  void release();
  // Lets the requests held at the gate `name` (kGatePath + name) go on, and every later one.
  void open_gate(const std::string& name);
  // Waits until a request for `target` has arrived, within the stall bound; false when none did.
  bool await_request(const std::string& target) const;
  // The number of requests the upstream is handling now.
  int in_flight() const { return in_flight_.load(); }

 private:
  void route(const httplib::Request& req, const std::string& body, httplib::Response& res);
  // Waits until release() or a bound, so a stalled handler never outlives the test.
  void stall();
  // The same until the gate `name` is opened.
  void stall_at(const std::string& name);

  httplib::Server server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::set<std::string> open_gates_;
  mutable std::condition_variable arrived_cv_;
  std::vector<SeenRequest> seen_;
  std::vector<SentAnswer> sent_;
  std::atomic<int> in_flight_{0};
  std::atomic<int> max_in_flight_{0};
};

// Paths the upstream knows (everything else answers 200 "ok" as application/json).
inline constexpr const char* kLoginPath = "/auth/login";             // sets "session=abc"
inline constexpr const char* kLoginRedirectPath = "/auth/login302";  // sets "redir=xyz", 302
inline constexpr const char* kLandingPath = "/api/landing";          // redirect target
inline constexpr const char* kStallHeadPath = "/api/stall-head";
inline constexpr const char* kStallBodyPath = "/api/stall-body";
inline constexpr const char* kBrokenBodyPath = "/api/broken-body";  // drops mid-body
inline constexpr const char* kGzipPath = "/api/gzip";
inline constexpr const char* kEchoPath = "/api/echo";  // answers the body back
inline constexpr const char* kSlowPath = "/api/slow";
// How long a "slow" answer takes: long enough for concurrent requests to overlap.
inline constexpr std::chrono::milliseconds kSlowAnswer{50};
// "/api/hops/{n}" redirects to ".../{n-1}" after kHopDelay; ".../0" answers "arrived".
inline constexpr const char* kHopsPath = "/api/hops/";
inline constexpr std::chrono::milliseconds kHopDelay{300};
inline constexpr const char* kBadTypePath = "/api/bad-type";
// Answers with a Content-Type of visible ASCII over the page server's 64 KiB field limit.
inline constexpr const char* kHugeTypePath = "/api/huge-type";
// Redirects with a typed body to "/api/untyped", which answers 200 without a body or a type.
inline constexpr const char* kTypedRedirectPath = "/api/typed-redirect";
inline constexpr const char* kUntypedPath = "/api/untyped";
// "/api/gate/{name}" answers "passed" once the gate {name} is open.
inline constexpr const char* kGatePath = "/api/gate/";
// Answers kLargeLateSize bytes after a short delay.
inline constexpr const char* kLargeLatePath = "/api/large-late";
inline constexpr std::size_t kLargeLateSize = 8u * 1024 * 1024;
inline constexpr const char* kGzipText = "hello from the upstream, compressed with gzip";

}  // namespace hx::auth_proxy::testing
