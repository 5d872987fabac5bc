// Handler of "runner.materialize": attached documents written into the project folder.
#include <system_error>

#include <fmt/core.h>

#include "runner/audit.h"
#include "runner/blocking.h"
#include "runner/handlers.h"
#include "runner/materialize.h"
#include "runner/paths.h"
#include "runner/request.h"
#include "runner/results.h"

namespace hx::runner {

namespace {
constexpr const char* NO_FOLDER_TO_MATERIALIZE =
    "No project folder is selected \xE2\x80\x94 choose a folder to materialize documents into.";
}

asio::awaitable<void> handle_materialize(std::shared_ptr<RunnerState> state, Link link,
                                         nlohmann::json request) {
  if (request.is_null()) co_return;
  co_await adopt_task_root(state, request);
  const std::string task_id = task_id_of(request);
  const std::string subdir = opt_text(request, "subdir").value_or(std::string(MATERIALIZE_DEFAULT_SUBDIR));
  auto root = co_await project_root(state);
  if (!root) {
    nlohmann::json failure = error_result(task_id, NO_FOLDER_TO_MATERIALIZE);
    co_await send_result(state, link, std::move(failure));
    co_return;
  }
  auto inside = resolve_task_path(root, subdir);
  if (!inside) {
    nlohmann::json failure = error_result(task_id, inside.error());
    co_await send_result(state, link, std::move(failure));
    co_return;
  }
  // Folders are made and files written under the resolved path only: the join of the
  // request's text may pass through folders outside the project ("x/../../stray/../proj").
  // The join names the folder in the messages.
  const std::filesystem::path target = inside->full;
  const std::string dir = (subdir.empty() ? *root : *root / subdir).string();
  nlohmann::json files = nullptr;
  if (request.is_object() && request.contains("files")) files = std::move(request["files"]);

  struct Outcome {
    std::string create_error;
    NamedFiles files;
  };
  // Arguments of awaited coroutines are built first (g++ 12 may destroy temporaries twice).
  auto job = [target, files = std::move(files)] {
    Outcome out;
    std::error_code ec;
    std::filesystem::create_directories(target, ec);
    if (ec) {
      out.create_error = ec.message();
      return out;
    }
    out.files = write_named_files(target, files);
    return out;
  };
  auto outcome = co_await run_blocking(std::move(job));
  if (!outcome.create_error.empty()) {
    nlohmann::json failure =
        error_result(task_id, fmt::format("could not create {}: {}", dir, outcome.create_error));
    co_await send_result(state, link, std::move(failure));
    co_return;
  }
  // A document that could not be written (a full disk) fails the task: the service must not
  // count on a file that is not there.
  if (!outcome.files.failure.empty()) {
    nlohmann::json failure = error_result(task_id, outcome.files.failure);
    co_await send_result(state, link, std::move(failure));
    co_return;
  }
  const std::size_t n = outcome.files.written.size();
  audit("materialize", task_id, fmt::format("{} files -> {}", n, dir));
  auto result = task_result(task_id, fmt::format("Materialized {} document(s) into {}", n, dir), "", 0);
  result["dir"] = subdir;
  result["materialized"] = std::move(outcome.files.written);
  co_await send_result(state, link, std::move(result));
}

}  // namespace hx::runner
