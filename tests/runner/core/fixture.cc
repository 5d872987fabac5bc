/*
 * Test helpers for the runner core: whole-file reads, audit-log parsing with one JSON object per
 * line, polling a condition against a deadline, short-timing settings, and the ConnectedRunner
 * fixture. SetUp must run before connect or link. It starts a peer that expects the token "tok"
 * and builds the shared RunnerState that both methods pass to coroutines on the fixture's Runtime.
 * link reads the client slot and the outbox's account from that state. decode_result unpacks the
 * base64 body of a result that the peer recorded.
 */
#include "runner/core/fixture.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base64.h"

namespace hx::runner::test {

// Binary mode returns the bytes unchanged. A file that cannot be opened yields an empty string,
// because nothing is copied from the unopened buffer.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<json> audit_records(const std::filesystem::path& file) {
  std::vector<json> out;
  std::istringstream lines(read_file(file));
  // Every line must be a complete JSON document. json::parse throws on a malformed or empty line,
  // which fails the calling test.
  for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line));
  return out;
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Polls every 10 ms, so the 15 s default allows about 1500 checks.
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last check after the deadline, so a condition that became true during the final sleep
  // still counts.
  return cond();
}

RunnerSettings fast_settings() {
  RunnerSettings s;
  // Millisecond-scale timings, so reconnection and heartbeats happen well inside the 15 s waits
  // the tests use.
  s.reconnect_delay = 100ms;
  s.reconnect_delay_max = 400ms;
  s.heartbeat_interval = 200ms;
  s.approval_timeout = 10s;
  return s;
}

void ConnectedRunner::SetUp() {
  // The peer is configured with the auth token "tok", the same token that connect passes in
  // ConnectArgs.
  peer = std::make_unique<hx::test::Peer>(json{{"auth", {{"token", "tok"}}}});
  // A fatal assertion in SetUp ends SetUp, and gtest then skips the test body.
  ASSERT_TRUE(peer->ok()) << peer->error();
  // make_settings is virtual and is called here, so a subclass can choose the settings before the
  // state exists.
  state = std::make_shared<RunnerState>(make_settings());
}

hx::Result<std::string> ConnectedRunner::connect(const std::string& user, std::optional<std::string> name) {
  ConnectArgs args{peer->url(), "tok", user, std::move(name)};
  // Blocks until runner_connect finishes, within Runtime::run's 20 s default. Page events it sends
  // are recorded in page.
  return rt.run(runner_connect(state, args, page.emitter()));
}

Link ConnectedRunner::link() {
  // Wrapped in an optional: a coroutine's result must be default-constructible.
  auto got = rt.run([](std::shared_ptr<RunnerState> st) -> asio::awaitable<std::optional<Link>> {
    auto slot = co_await st->client.copy();
    std::uint64_t account = 0;
    {
      // The braces release the outbox lock as soon as the account is read.
      auto outbox = co_await st->outbox.lock();
      account = outbox->account;
    }
    std::optional<Link> found = Link{*slot.client, account};
    co_return found;
  }(state));
  if (!got) throw std::runtime_error("no client");
  return *got;
}

json ConnectedRunner::decode_result(const json& event_report) {
  // Expects the report's first argument to carry a "b64" string. A failed decode gives null json,
  // while decoded bytes that are not JSON make json::parse throw.
  auto bytes = hx::base64_decode(event_report["args"][0]["b64"].get<std::string>());
  return bytes ? json::parse(*bytes) : json();
}

}  // namespace hx::runner::test
