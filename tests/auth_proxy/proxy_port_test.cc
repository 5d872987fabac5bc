// The once-set endpoint cell refuses an endpoint the page could not use.
#include <gtest/gtest.h>

#include "auth_proxy/proxy_port_cell.h"

namespace hx::auth_proxy {
namespace {

// The cell is set once per process: this test needs one where nothing was published yet, as
// ctest gives each test, and leaves it so when the cell refuses as it should.
TEST(ProxyEndpointCell, AnEndpointWithoutPortOrSecretIsNeverPublished) {
  ASSERT_FALSE(proxy_endpoint()) << "run this test in a process of its own";
  const ProxyEndpoint refused[] = {{4242, ""}, {0, "abc"}};
  for (const auto& endpoint : refused) {
    SCOPED_TRACE(::testing::Message() << endpoint.port << " \"" << endpoint.secret << "\"");
    EXPECT_FALSE(publish_proxy_endpoint(endpoint));
    const auto published = proxy_endpoint();
    EXPECT_FALSE(published) << "published: " << published->port << " \"" << published->secret << "\"";
  }
}

}  // namespace
}  // namespace hx::auth_proxy
