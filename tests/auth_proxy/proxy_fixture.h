#pragma once
// A proxy started in front of a fresh local upstream, and ways to talk to it.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include "auth_proxy/auth_proxy.h"
#include "auth_proxy/upstream.h"
#include "platform/loopback_client.h"

namespace hx::auth_proxy::testing {

// The client's own limit: far above every proxy limit the tests set.
inline constexpr std::chrono::seconds kClientLimit{60};

// The answer's header, or nullopt when it is absent.
std::optional<std::string> header_of(const httplib::Response& res, const std::string& name);

// The text that begins the proxy's 502 when the upstream failed.
inline constexpr std::string_view kUpstreamErrorPrefix = "auth_proxy upstream error: ";

// The proxy's 502 for an upstream failure, to a request from the app's asset origin: the usual
// text with `detail` in it, and the CORS headers.
void expect_upstream_error(const httplib::Result& res, std::string_view detail);

// A socket connected to `port` on 127.0.0.1; throws when it cannot connect.
int connect_loopback(std::uint16_t port, hx::test::ClientFamily family = hx::test::ClientFamily::ipv4);

// One loopback connection that sends bytes as they stand and reads answers one by one.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  void send(const std::string& text);
  // The next whole answer (its head, then Content-Length bytes; the head alone for a 204 and
  // for the answer to a HEAD request), or what came until the server closed.
  std::string read_answer(bool head_only = false);
  std::string read_to_close();

 private:
  bool receive();

  int fd_;
  std::string received_;  // read but not yet returned
};

// `text` with its ASCII letters in upper case: the launch secret in another case.
std::string upper_case(std::string text);

// Sends `text` on a new connection and reads the first whole answer.
std::string raw_exchange(std::uint16_t port, const std::string& text);

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override { start_with(upstream_.origin()); }

  void start_with(std::string origin, std::chrono::milliseconds head = kUpstreamTimeout,
                  std::chrono::milliseconds body = kUpstreamTimeout) {
    start_with(ProxySettings{std::move(origin), head, body});
  }

  void start_with(ProxySettings settings) {
    proxy_.reset();
    auto proxy = start_proxy(std::move(settings));
    ASSERT_TRUE(proxy.has_value()) << proxy.error();
    proxy_ = std::move(*proxy);
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", proxy_->port());
    c.set_read_timeout(kClientLimit);
    c.set_decompress(false);
    return c;
  }

  // "/" and the launch secret: the path our page's base ends in.
  std::string secret_path() const { return "/" + proxy_->secret(); }

  // One request with any method, headers and body, its target under the launch secret as our
  // page sends it.
  httplib::Result send(const std::string& method, const std::string& target,
                       const httplib::Headers& headers = {}, const std::string& body = {}) const {
    return send_as_written(method, secret_path() + target, headers, body);
  }

  // The same with the target exactly as written, as any other client may send it.
  httplib::Result send_as_written(const std::string& method, const std::string& target,
                                  const httplib::Headers& headers = {}, const std::string& body = {}) const {
    httplib::Request req;
    req.method = method;
    req.path = target;
    req.headers = headers;
    req.body = body;
    return client().send(req);
  }

  Upstream upstream_;
  std::unique_ptr<RunningProxy> proxy_;
};

}  // namespace hx::auth_proxy::testing
