#pragma once
// A runner connected to the socket.io test peer in mode "free", with helpers that send a task
// event and read back its result, its progress chunks and the audit log.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runner/core/fixture.h"

namespace hx::runner::test {

class ProcTest : public ConnectedRunner {
 public:
  void SetUp() override;

  // Emits `event` with `request` and waits for the "runner.result" of its task_id.
  json run_task(const std::string& event, const json& request, std::chrono::milliseconds limit = 30s);
  // Emits without waiting; the peer mark from before the emit.
  std::size_t send(const std::string& event, const json& request);
  // Waits for the decoded result of `task_id` among the reports from `from` on.
  json result_of(const std::string& task_id, std::size_t from = 0, std::chrono::milliseconds limit = 30s);
  // The raw bytes of every output chunk of `stream` for `task_id`, joined in order.
  std::string chunks_joined(const std::string& task_id, const std::string& stream, std::size_t from = 0);
  std::vector<std::size_t> chunk_sizes(const std::string& task_id, const std::string& stream,
                                       std::size_t from = 0);
  std::size_t heartbeats(const std::string& task_id, std::size_t from = 0);
  // Audit records with this event name.
  std::vector<json> audited(const std::string& event);
  void set_root(const std::filesystem::path& folder);
  void set_mode(const std::string& mode);
};

// Whether a process with this pid still exists (a zombie counts as gone).
bool process_alive(int pid);

}  // namespace hx::runner::test
