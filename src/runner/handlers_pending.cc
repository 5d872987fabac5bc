// Handlers of tasks that are not built yet. Each task's engineer deletes the entries they
// implement; once this file is empty it goes away.
#include "runner/handlers.h"
#include "runner/request.h"
#include "runner/results.h"

namespace hx::runner {

namespace {
asio::awaitable<void> not_available(std::shared_ptr<RunnerState> state, Link link,
                                    const nlohmann::json& request) {
  auto result = error_result(task_id_of(request), "not available in this build");
  co_await send_result(std::move(state), std::move(link), std::move(result));
}
}  // namespace

#define HX_PENDING(name)                                                                    \
  asio::awaitable<void> name(std::shared_ptr<RunnerState> state, Link link,                 \
                             nlohmann::json request) {                                      \
    co_await not_available(std::move(state), std::move(link), request);                     \
  }

// runner-files
HX_PENDING(handle_read_file)
HX_PENDING(handle_list_dir)
HX_PENDING(handle_glob)
HX_PENDING(handle_grep)
HX_PENDING(handle_materialize)
HX_PENDING(handle_read_bytes)
HX_PENDING(handle_write_bytes)
HX_PENDING(handle_write_file)
HX_PENDING(handle_edit_file)
HX_PENDING(handle_browse)

// runner-proc
HX_PENDING(handle_run_code)
HX_PENDING(handle_run_command)
HX_PENDING(handle_git)
HX_PENDING(handle_term_open)
HX_PENDING(handle_term_input)
HX_PENDING(handle_term_resize)
HX_PENDING(handle_term_close)
HX_PENDING(handle_term_attach)
HX_PENDING(handle_kill_event)

#undef HX_PENDING

// runner-proc
asio::awaitable<void> kill_task(std::shared_ptr<RunnerState>, std::string) { co_return; }

// runner-proc (replace: end every session's shell and output pump)
asio::awaitable<void> close_terminals(std::shared_ptr<RunnerState> state) {
  auto terminals = co_await state->terminals.lock();
  terminals->clear();
}

}  // namespace hx::runner
