#pragma once
// The safety filter and the approval gate in front of commands, code, file writes and edits.
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "runner/state.h"

namespace hx::runner {

// What the gated task runs: the filter tests, and the approval request shows, that task's own
// text (`command` of a shell command, `code` of a code task); a file write or edit is shown as
// its path and a preview of its content, which is never filtered.
enum class GateKind { command, code, file };

// True lets the caller go on. False: a catastrophic text (already audited as
// "blocked.catastrophic"), declined, timed out, superseded, or no task id to ask about. It may
// wait up to the approval time-out, so only detached handlers call it.
asio::awaitable<bool> approval_gate(std::shared_ptr<RunnerState> state, Link link, nlohmann::json request,
                                    GateKind kind);

// A gated task as its audit record and its refusal name it.
struct GatedTask {
  GateKind kind;
  const char* name;          // a denial is audited as "{name}.denied"
  const char* not_approved;  // the error a denial is answered with
};

// The prologue of every gated task, in this order: a shown text holding a NUL byte (the
// command, the code or the path) is refused before the user is asked, since what would run is
// not what was shown; then the gate, whose denial is audited and refused; past it, the
// request's root is adopted. Gives the error result to answer with, or none to go on.
asio::awaitable<std::optional<nlohmann::json>> enter_gated_task(std::shared_ptr<RunnerState> state, Link link,
                                                                const nlohmann::json& request,
                                                                GatedTask task);

// A gated task that answers with its result: the prologue's refusal, or what `body` answers.
using GatedBody = asio::awaitable<nlohmann::json> (*)(std::shared_ptr<RunnerState>, Link, nlohmann::json);
asio::awaitable<nlohmann::json> run_gated_task(std::shared_ptr<RunnerState> state, Link link,
                                               nlohmann::json request, GatedTask task, GatedBody body);

// The text that the filter tests: `command`, `code`, or the empty text for files.
std::string gated_text(const nlohmann::json& request, GateKind kind);
// Each Unicode white-space character becomes one space, then full lower-casing.
std::string normalize_command(const std::string& text);
bool is_catastrophic(const std::string& text);
bool is_risky(const std::string& text);
// The "runner.approval_request" payload {code, kind, task_id}.
nlohmann::json approval_request_payload(const nlohmann::json& request, GateKind kind);

// Hands a decision to the task that waits for it (page's runner_approve and "runner.approve").
asio::awaitable<void> decide_approval(std::shared_ptr<RunnerState> state, std::string task_id, bool approved);
// "runner.approve" {task_id, approved}.
asio::awaitable<void> handle_approve_event(std::shared_ptr<RunnerState> state, Link link,
                                           nlohmann::json request);

}  // namespace hx::runner
