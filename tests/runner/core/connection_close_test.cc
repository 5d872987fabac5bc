// Closes of clients that the runner itself ended (runner_disconnect, a replacing
// runner_connect): each close is recorded in the audit log, but neither the connected flag nor
// the page's status changes, not even through a connect notice that was still under way.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "runner/page_commands.h"
#include "runner/core/fixture.h"

namespace hx::runner::test {
namespace {

const json kCloseRecord = {
    {"detail", "disconnected; reconnecting"}, {"event", "socket.close"}, {"task_id", "-"}};

std::size_t records_of(const std::filesystem::path& audit_file, const std::string& event) {
  std::size_t n = 0;
  for (const auto& r : audit_records(audit_file)) n += r.value("event", "") == event;
  return n;
}

std::size_t connected_true_events(const PageEvents& page, std::size_t from) {
  const auto all = page.all();
  std::size_t n = 0;
  for (std::size_t i = from; i < all.size(); ++i) n += all[i]["payload"].value("connected", false);
  return n;
}

// Bytes that this machine's sockets to `port` on the loopback address have not got across.
std::size_t loopback_send_queue(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // header
  std::size_t queued = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, st, queues;
    fields >> slot >> local >> remote >> st >> queues;
    const auto colon = remote.find(':');
    if (colon == std::string::npos || std::stoul(remote.substr(colon + 1), nullptr, 16) != port) {
      continue;
    }
    queued += std::stoul(queues.substr(0, queues.find(':')), nullptr, 16);
  }
  return queued;
}

TEST_F(ConnectedRunner, EndedClientsCloseIsRecordedAndChangesNoStatus) {
  ASSERT_TRUE(connect());
  ASSERT_TRUE(peer->wait_type("connection"));
  std::size_t page_mark = page.size();
  rt.run(runner_disconnect(state, page.emitter()));
  EXPECT_TRUE(eventually([&] { return records_of(home.audit_file(), "socket.close") == 1; }));
  EXPECT_EQ(audit_records(home.audit_file()).back(), kCloseRecord);
  EXPECT_FALSE(runner_status(*state));
  // The disconnect's own {connected: false} is the last word and the only "false"; the
  // connection's connect notice may still have announced it just before.
  const auto after = page.all();
  ASSERT_GT(after.size(), page_mark);
  EXPECT_EQ(after.back()["payload"].value("connected", true), false) << after.back().dump();
  std::size_t falses = 0;
  for (std::size_t i = page_mark; i < after.size(); ++i)
    falses += !after[i]["payload"].value("connected", true);
  EXPECT_EQ(falses, 1u);

  // A replacing runner_connect: the old client's close is recorded, the new one stays up.
  ASSERT_TRUE(connect());
  const std::size_t mark = peer->mark();
  page_mark = page.size();
  ASSERT_TRUE(connect());
  ASSERT_TRUE(peer->wait_type("disconnect", 15s, mark));
  EXPECT_TRUE(eventually([&] { return records_of(home.audit_file(), "socket.close") == 2; }));
  EXPECT_TRUE(runner_status(*state));
  const auto events = page.all();
  for (std::size_t i = page_mark; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["payload"].value("connected", false), true) << events[i].dump();
  }
}

TEST_F(ConnectedRunner, ConnectNoticeUnderWayWhenTheUserDisconnectsChangesNothing) {
  // A display name large enough that its registration stays in the sockets while the peer is
  // frozen; the peer freezes right after every reconnection.
  const std::string big_name(24u << 20, 'n');
  peer->config(
      {{"summarize", 64}, {"rules", json::array({{{"on", "$connect"}, {"skip", 1}, {"pause_ms", 10000}}})}});
  ASSERT_TRUE(connect("u1", big_name));
  auto is_register = [](const json& l) { return l.value("event", "") == "runner.register"; };
  ASSERT_TRUE(peer->wait_count(is_register, 2, 30s));  // the command's and the notice's
  const std::size_t connects = records_of(home.audit_file(), "socket.connect");

  const std::size_t mark = peer->mark();
  peer->drop();
  auto second_connection = [](const json& l) {
    return l.value("type", "") == "connection" && l.value("n", 0) == 2;
  };
  ASSERT_TRUE(peer->wait_for(second_connection, 15s, mark));
  // The reconnection's notice is sending its registration into the frozen peer.
  ASSERT_TRUE(eventually([&] { return loopback_send_queue(peer->port()) > (1u << 20); }));
  const std::size_t page_mark = page.size();
  rt.run(runner_disconnect(state, page.emitter()));

  // The ended client's close comes once its connect notice has finished.
  ASSERT_TRUE(eventually([&] { return records_of(home.audit_file(), "socket.close") == 2; }, 20s));
  EXPECT_FALSE(runner_status(*state));
  EXPECT_EQ(connected_true_events(page, page_mark), 0u);
  EXPECT_EQ(records_of(home.audit_file(), "socket.connect"), connects);
}

}  // namespace
}  // namespace hx::runner::test
