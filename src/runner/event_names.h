#pragma once
// The names of the events the runner sends: to the service, and to the pages. The events it
// takes from the service are the rows of RUNNER_EVENTS (runner/events.h).
namespace hx::runner {

// To the service.
inline constexpr const char* REGISTER_EVENT = "runner.register";
inline constexpr const char* RESULT_EVENT = "runner.result";
inline constexpr const char* PROGRESS_EVENT = "runner.progress";
inline constexpr const char* APPROVAL_REQUEST_EVENT = "runner.approval_request";
inline constexpr const char* BROWSE_RESULT_EVENT = "runner.browse_result";
inline constexpr const char* TERM_OUTPUT_EVENT = "runner.term.output";
inline constexpr const char* TERM_EXIT_EVENT = "runner.term.exit";
inline constexpr const char* TERM_REPLAY_EVENT = "runner.term.replay";

// To every page, when the connection to the service comes or goes.
inline constexpr const char* STATUS_PAGE_EVENT = "runner-status";

}  // namespace hx::runner
