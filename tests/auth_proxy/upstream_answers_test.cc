// Upstream answers the proxy cannot hold, or cannot pass on as they came: the page gets 502
// with the CORS headers, and the proxy forwards the next request as usual.
#include <gtest/gtest.h>

#include "auth_proxy/proxy_fixture.h"
#include "auth_proxy/test_hooks.h"
#include "platform/origins.h"

namespace hx::auth_proxy::testing {
namespace {

const std::string kAsset(hx::platform::kAssetOrigin);

class UpstreamAnswers : public ProxyTest {
 protected:
  // The page's GET of `path` gets the 502 naming `detail`; the next request, to a path the
  // upstream answers as usual, gets the upstream's 200.
  void expect_502_then_served(const std::string& path, std::string_view detail) {
    expect_upstream_error(send("GET", path, {{"Origin", kAsset}}), detail);
    const auto next = send("GET", "/api/next", {{"Origin", kAsset}});
    ASSERT_TRUE(next) << httplib::to_string(next.error());
    EXPECT_EQ(next->status, 200);
    EXPECT_EQ(next->body, R"({"ok":true})");
    EXPECT_EQ(upstream_.seen().size(), 2u);
  }
};

struct UnwritableCase {
  const char* name;
  std::string path;
};

class UnwritableAnswer : public UpstreamAnswers, public ::testing::WithParamInterface<UnwritableCase> {};

// Answers HTTP cannot carry to the page as they came: written as they are, one would tell the
// page its connection switched protocols, and the other would drop the connection.
TEST_P(UnwritableAnswer, Gives502) { expect_502_then_served(GetParam().path, "cannot be passed on"); }

INSTANTIATE_TEST_SUITE_P(
    Answers, UnwritableAnswer,
    ::testing::Values(UnwritableCase{"switching_protocols_with_a_body", "/api/status/101"},
                      UnwritableCase{"content_type_over_the_field_limit", kHugeTypePath}),
    [](const auto& info) { return std::string(info.param.name); });

#ifdef HALVANTH_TEST_HOOKS
using test_hooks::fail_next_answer_storage;
using test_hooks::StorageFault;

// Clears a storage fault that a failed test left unused, so it cannot reach a later test.
struct StorageFaultCleared {
  ~StorageFaultCleared() { fail_next_answer_storage(StorageFault::none); }
};

struct StorageCase {
  const char* name;
  StorageFault where;
};

class UnstorableAnswer : public UpstreamAnswers, public ::testing::WithParamInterface<StorageCase> {};

TEST_P(UnstorableAnswer, Gives502AndLeavesTheClientReady) {
  const StorageFaultCleared cleared;
  fail_next_answer_storage(GetParam().where);
  expect_502_then_served("/api/me", "memory");
}

INSTANTIATE_TEST_SUITE_P(Where, UnstorableAnswer,
                         ::testing::Values(StorageCase{"head", StorageFault::head},
                                           StorageCase{"body", StorageFault::body}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
}  // namespace hx::auth_proxy::testing
