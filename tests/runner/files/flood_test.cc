// The service sends 10,000 tasks in one burst: every task answers, the kinds the connection
// handles one at a time answer in the order they were sent (writes and commands, which run on
// their own, in any order), and the runner's memory stays within the socket.io delivery
// queue's bound.
#include <set>

#include <gtest/gtest.h>

#include "platform/sanitizers.h"
#include "runner/files/files_fixture.h"
#include "runner/files/project_wire_fixture.h"
#include "runner/own_status.h"
#include "socketio/client.h"

namespace hx::runner::test {
namespace {

class Flood : public ProjectWireTest {};

TEST_F(Flood, TenThousandTasksAtOnceAnswerInOrderWithinTheQueueBound) {
  constexpr int kTasks = 10000;
  put_file(project, "a.txt", "alpha\nbeta\n");
  put_file(project, "dir/b.txt", "needle\n");
  peer->config(
      {{"summarize", 64},
       {"rules", json::array({{{"on", "runner.result"},
                               {"emit", "runner.result_ack"},
                               {"args", json::array({{{"task_id", {{"$from", "0.task_id"}}}}})}}})}});
  // Mostly tasks handled in order; every tenth one runs on its own (a write, or a command).
  json events = json::array();
  std::vector<std::string> in_order;
  std::set<std::string> detached;
  for (int i = 0; i < kTasks; ++i) {
    const std::string id = "t" + std::to_string(i);
    json request = {{"task_id", id}};
    std::string event;
    switch (i % 10) {
      case 0:
        event = "runner.read_file";
        request["path"] = "a.txt";
        break;
      case 1:
        event = "runner.list_dir";
        request["path"] = ".";
        break;
      case 2:
        event = "runner.glob";
        request["pattern"] = "**/*.txt";
        break;
      case 3:
        event = "runner.grep";
        request["pattern"] = "needle";
        break;
      case 4:
        event = "runner.fs.read_bytes";
        request["path"] = "a.txt";
        break;
      case 5:
        event = "runner.browse";
        request = {{"req_id", id}, {"path", project.string()}};
        break;
      case 6:
        event = "runner.read_file";
        request["path"] = "missing.txt";
        break;
      case 7:
        event = "runner.list_dir";
        request["path"] = "dir";
        break;
      case 8:
        event = "runner.glob";
        request["pattern"] = "dir/*";
        break;
      default:
        event = i % 100 == 9 ? "runner.run_command" : "runner.write_file";
        if (event == "runner.write_file") {
          request["path"] = "w/" + id + ".txt";
          request["content"] = id;
        } else {
          request["command"] = "echo " + id;
        }
        detached.insert(id);
        break;
    }
    if (!detached.contains(id)) in_order.push_back(id);
    events.push_back({{"event", event}, {"args", json::array({request})}});
  }
  const long rss_before = own_status("VmRSS");
  const auto from = peer->mark();
  const auto sent = peer->command(json{{"cmd", "emit_many"}, {"events", std::move(events)}}, 60s);
  ASSERT_TRUE(sent && (*sent)["count"] == 1);

  const auto answer_id = [](const json& line) -> std::string {
    if (line.value("type", "") != "event") return "";
    const std::string event = line.value("event", "");
    if (event == "runner.result") return line["args"][0].value("task_id", "");
    if (event == "runner.browse_result") return line["args"][0].value("req_id", "");
    return "";
  };
  // Counted by polling: a wait that re-reads every report on each new one grows with the square.
  const auto answers = [&] {
    return peer->count([&](const json& l) { return !answer_id(l).empty(); }, from);
  };
  ASSERT_TRUE(eventually([&] { return answers() >= static_cast<std::size_t>(kTasks); }, 240s))
      << "not every task answered: " << answers();
  const long peak = own_status("VmHWM");

  std::vector<std::string> got_in_order;
  std::set<std::string> answered;
  for (const auto& line : peer->lines(from)) {
    const std::string id = answer_id(line);
    if (id.empty()) continue;
    EXPECT_TRUE(answered.insert(id).second) << id << " answered twice";
    if (!detached.contains(id)) got_in_order.push_back(id);
  }
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(kTasks));
  EXPECT_TRUE(got_in_order == in_order) << "tasks handled one at a time answered out of order";
  // Beyond what the process held before, the burst may take the delivery queue's bound plus a
  // margin for the answers in flight and the peer's reports that this test keeps.
  const long bound_kib = static_cast<long>(hx::sio::Options{}.max_queued_bytes / 1024);
  std::printf("flood: %d tasks, RSS before %ld KiB, peak %ld KiB, queue bound %ld KiB\n", kTasks, rss_before,
              peak, bound_kib);
#if HX_UNDER_ADDRESS_SANITIZER
  // The sanitizer keeps freed memory in quarantine and pads every block: resident memory says
  // nothing about the queue bound there.
  std::printf("flood: memory bound not checked under AddressSanitizer\n");
#else
  EXPECT_LT(peak - rss_before, bound_kib + 64 * 1024);
#endif
}

}  // namespace
}  // namespace hx::runner::test
