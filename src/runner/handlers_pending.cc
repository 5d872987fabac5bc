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

#undef HX_PENDING

}  // namespace hx::runner
