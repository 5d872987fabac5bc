#pragma once
// File tasks through the real socket.io test peer, with a project folder chosen.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "runner/proc/proc_fixture.h"

namespace hx::runner::test {

class ProjectWireTest : public ProcTest {
 protected:
  void SetUp() override {
    ProcTest::SetUp();
    project = home.path() / "proj";
    std::filesystem::create_directories(project);
    set_root(project);
  }

  // The peer's report of the next "runner.result" for `task_id` after `from`.
  std::optional<json> result_report(const std::string& task_id, std::size_t from,
                                    std::chrono::milliseconds wait) {
    return peer->wait_for(
        [&](const json& line) {
          return line.value("type", "") == "event" && line.value("event", "") == "runner.result" &&
                 line["args"][0].value("task_id", "") == task_id;
        },
        wait, from);
  }

  // The answer of `task_id`: the outbox form decoded, or the direct payload as sent; null when
  // none came.
  json answer_of(const std::string& task_id, std::size_t from) {
    auto report = result_report(task_id, from, 20s);
    if (!report) return json();
    const json& payload = (*report)["args"][0];
    return payload.contains("b64") ? decode_result(*report) : payload;
  }

  std::filesystem::path project;
};

}  // namespace hx::runner::test
