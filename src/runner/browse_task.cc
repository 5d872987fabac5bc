// Handler of "runner.browse": one folder level of the machine, answered as
// "runner.browse_result" on the same connection (no task result, no audit).
#include "runner/audit.h"
#include "runner/blocking.h"
#include "runner/browse.h"
#include "runner/handlers.h"
#include "runner/request.h"
#include "runner/results.h"

namespace hx::runner {

asio::awaitable<void> handle_browse(std::shared_ptr<RunnerState>, Link link,
                                    nlohmann::json request) {
  const std::string req_id = text(request, "req_id");
  const auto folder = browse_start_folder(text(request, "path"), runner_home_dir());
  auto listing = co_await run_blocking([folder] { return browse_folder(folder); });
  co_await emit_quietly(link.client, "runner.browse_result", browse_payload(req_id, listing));
}

}  // namespace hx::runner
