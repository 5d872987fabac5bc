// Handler of "runner.browse": one folder level of the machine, answered as
// "runner.browse_result" on the same connection (no task result, no audit).
#include "runner/audit.h"
#include "runner/blocking.h"
#include "runner/browse.h"
#include "runner/event_names.h"
#include "runner/handlers.h"
#include "runner/request.h"
#include "runner/results.h"

namespace hx::runner {

asio::awaitable<void> handle_browse(std::shared_ptr<RunnerState>, Link link, nlohmann::json request) {
  const std::string req_id = text(request, "req_id");
  const auto folder = browse_start_folder(text(request, "path"), runner_home_dir());
  // Arguments of awaited coroutines are built first (g++ 12 may destroy temporaries twice).
  auto job = [folder] { return browse_folder(folder); };
  auto listing = co_await run_blocking(std::move(job));
  std::string event = BROWSE_RESULT_EVENT;
  nlohmann::json payload = browse_payload(req_id, listing);
  co_await emit_quietly(link.client, std::move(event), std::move(payload));
}

}  // namespace hx::runner
