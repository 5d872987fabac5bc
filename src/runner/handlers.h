#pragma once
// Every service event's handler. The connection turns the payload into one JSON value (the
// request) and calls the handler with its own clones of the state and the link. Whether it runs
// in order (the connection awaits it before the next event) or detached (started as a task of
// its own) is decided by the event table (runner/events.cc), not by the handler: a handler just
// does its task's work and answers.
//
// Each handler is defined in the .cc file of its task. Handlers never throw towards the connection (the
// dispatcher catches and logs, but a task should answer with error_result instead).
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "runner/state.h"

namespace hx::runner {

using Handler = asio::awaitable<void> (*)(std::shared_ptr<RunnerState> state, Link link,
                                          nlohmann::json request);

#define HX_RUNNER_HANDLER(name) \
  asio::awaitable<void> name(std::shared_ptr<RunnerState> state, Link link, nlohmann::json request)

// Runner core (results.h, approval.h).
HX_RUNNER_HANDLER(handle_result_ack);
HX_RUNNER_HANDLER(handle_approve_event);

// File tasks.
HX_RUNNER_HANDLER(handle_read_file);
HX_RUNNER_HANDLER(handle_list_dir);
HX_RUNNER_HANDLER(handle_glob);
HX_RUNNER_HANDLER(handle_grep);
HX_RUNNER_HANDLER(handle_materialize);
HX_RUNNER_HANDLER(handle_read_bytes);
HX_RUNNER_HANDLER(handle_write_bytes);
HX_RUNNER_HANDLER(handle_write_file);  // detached; calls approval_gate
HX_RUNNER_HANDLER(handle_edit_file);   // detached; calls approval_gate
HX_RUNNER_HANDLER(handle_browse);

// Process tasks.
HX_RUNNER_HANDLER(handle_run_code);     // detached; calls approval_gate
HX_RUNNER_HANDLER(handle_run_command);  // detached; calls approval_gate
HX_RUNNER_HANDLER(handle_git);
HX_RUNNER_HANDLER(handle_term_open);
HX_RUNNER_HANDLER(handle_term_input);
HX_RUNNER_HANDLER(handle_term_resize);
HX_RUNNER_HANDLER(handle_term_close);
HX_RUNNER_HANDLER(handle_term_attach);
HX_RUNNER_HANDLER(handle_kill_event);

#undef HX_RUNNER_HANDLER

// Ends the process tree of a running command or code task (page's runner_kill_task and
// "runner.kill"); unknown task ids do nothing.
asio::awaitable<void> kill_task(std::shared_ptr<RunnerState> state, std::string task_id);
// Closes every open terminal: called when runner_connect switches to another service address
// or user, together with dropping the outbox.
asio::awaitable<void> close_terminals(std::shared_ptr<RunnerState> state);

}  // namespace hx::runner
