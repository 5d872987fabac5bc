#pragma once
// The blocking upstream client: one libcurl handle for the proxy's whole life, so its
// in-memory cookie jar and its connections carry over from request to request.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth_proxy/body_blocks.h"
#include "platform/result.h"

namespace hx::auth_proxy {

// Redirects are followed inside the client, up to this many in a row.
inline constexpr long kMaxRedirects = 10;

struct UpstreamRequest {
  std::string_view method;  // the upstream method, already mapped
  std::string_view url;
  std::string_view origin;  // sent as Origin, and with "/" as Referer
  std::optional<std::string_view> content_type;
  // Sent only when not empty (POST, PUT and PATCH always carry one), read from its blocks as
  // the request goes out.
  const BodyBlocks& body;
};

struct UpstreamAnswer {
  int status = 0;
  std::optional<std::string> content_type;  // the final answer's, as received
  std::string body;                         // decoded when the upstream compressed it
};

struct UpstreamFailure {
  std::string text;          // the client's error text
  bool during_body = false;  // the answer's head had arrived when it failed
};

class UpstreamClient {
 public:
  static hx::Result<std::unique_ptr<UpstreamClient>> create(std::chrono::milliseconds head_timeout,
                                                            std::chrono::milliseconds body_timeout);
  ~UpstreamClient();
  UpstreamClient(const UpstreamClient&) = delete;
  UpstreamClient& operator=(const UpstreamClient&) = delete;

  // Not thread-safe: the proxy forwards one request at a time.
  hx::expected<UpstreamAnswer, UpstreamFailure> send(const UpstreamRequest& request);

 private:
  struct Handles;
  UpstreamClient(std::unique_ptr<Handles> handles, std::chrono::milliseconds head_timeout,
                 std::chrono::milliseconds body_timeout);

  std::unique_ptr<Handles> handles_;
  std::chrono::milliseconds head_timeout_;
  std::chrono::milliseconds body_timeout_;
};

// POST, PUT, DELETE and PATCH keep their method; everything else goes upstream as GET.
std::string_view upstream_method(std::string_view page_method);

}  // namespace hx::auth_proxy
