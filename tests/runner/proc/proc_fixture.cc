/*
 * Implements the ProcTest helpers on top of the connected runner and its test peer. send takes the
 * peer's mark before it emits, so result_of and the chunk and heartbeat readers look only at lines
 * from that point on. Output chunks are picked out of "runner.progress" events by task id, kind
 * and stream, then base64-decoded. audited reads records from the audit file under the fixture's
 * home. process_alive probes a pid with signal 0 and then reads its /proc stat state, so a zombie
 * counts as gone.
 */
#include "runner/proc/proc_fixture.h"

#include <signal.h>

#include <fstream>
#include <sstream>

#include "platform/base64.h"
#include "runner/page_commands.h"

namespace hx::runner::test {

void ProcTest::SetUp() {
  ConnectedRunner::SetUp();
  ASSERT_TRUE(connect());
  // Every test starts in mode "free", whatever mode an earlier test left behind.
  set_mode("free");
}

void ProcTest::set_mode(const std::string& mode) { ASSERT_TRUE(rt.run(runner_set_mode(state, mode))); }

void ProcTest::set_root(const std::filesystem::path& folder) {
  ASSERT_TRUE(rt.run(runner_set_root(state, folder.string())));
}

std::size_t ProcTest::send(const std::string& event, const json& request) {
  // The mark comes before the emit, so a reply that arrives before the caller starts waiting is
  // still inside the window.
  const auto from = peer->mark();
  peer->emit(event, json::array({request}));
  return from;
}

json ProcTest::result_of(const std::string& task_id, std::size_t from, std::chrono::milliseconds limit) {
  auto report = peer->wait_for(
      [&](const json& line) {
        return line.value("type", "") == "event" && line.value("event", "") == "runner.result" &&
               line["args"][0].value("task_id", "") == task_id;
      },
      limit, from);
  // A timeout yields a null json instead of failing here, so callers see a missing result as
  // absent fields.
  if (!report) return json();
  return decode_result(*report);
}

json ProcTest::run_task(const std::string& event, const json& request, std::chrono::milliseconds limit) {
  const auto from = send(event, request);
  return result_of(request.value("task_id", ""), from, limit);
}

namespace {
std::vector<std::string> chunks(hx::test::Peer& peer, const std::string& task_id, const std::string& stream,
                                std::size_t from) {
  std::vector<std::string> out;
  for (const auto& e : peer.events("runner.progress", from)) {
    const auto& p = e["args"][0];
    if (p.value("task_id", "") != task_id || p.value("kind", "") != "output" ||
        p.value("stream", "") != stream) {
      continue;
    }
    auto bytes = hx::base64_decode(p.value("b64", ""));
    // A payload that does not decode is kept as a marker string, so it still shows in the joined
    // text and still counts in the sizes.
    out.push_back(bytes.value_or("<bad base64>"));
  }
  return out;
}
}  // namespace

std::string ProcTest::chunks_joined(const std::string& task_id, const std::string& stream, std::size_t from) {
  std::string joined;
  for (const auto& c : chunks(*peer, task_id, stream, from)) joined += c;
  return joined;
}

std::vector<std::size_t> ProcTest::chunk_sizes(const std::string& task_id, const std::string& stream,
                                               std::size_t from) {
  std::vector<std::size_t> sizes;
  for (const auto& c : chunks(*peer, task_id, stream, from)) sizes.push_back(c.size());
  return sizes;
}

std::size_t ProcTest::heartbeats(const std::string& task_id, std::size_t from) {
  std::size_t n = 0;
  for (const auto& e : peer->events("runner.progress", from)) {
    const auto& p = e["args"][0];
    if (p.value("task_id", "") == task_id && p.value("kind", "") == "heartbeat") ++n;
  }
  return n;
}

std::vector<json> ProcTest::audited(const std::string& event) {
  std::vector<json> out;
  // No audit file yet means no records, not an error.
  if (!std::filesystem::exists(home.audit_file())) return out;
  for (auto& r : audit_records(home.audit_file())) {
    if (r.value("event", "") == event) out.push_back(r);
  }
  return out;
}

bool process_alive(int pid) {
  // Signal 0 only checks that the pid exists, and a zombie passes that check, hence the read of
  // its stat line.
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  // The state letter sits two characters after the last ")", e.g. "123 (sh) Z 1 ..." gives 'Z'. A
  // missing or too short line counts as alive.
  return close == std::string::npos || line.size() < close + 3 || line[close + 2] != 'Z';
}

}  // namespace hx::runner::test
