// Handlers of the search tasks "runner.grep" and "runner.glob".
#include <memory>

#include "runner/audit.h"
#include "runner/blocking.h"
#include "runner/glob.h"
#include "runner/grep.h"
#include "runner/handlers.h"
#include "runner/paths.h"
#include "runner/request.h"
#include "runner/results.h"

namespace hx::runner {
namespace {

using nlohmann::json;

// Lines are joined with "\n" between them and none after the last: {"a","b"} gives "a\nb", an
// empty list gives "".
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// Arguments of awaited coroutines are built in statements of their own (g++ 12 may destroy
// such temporaries twice).

// A search that fails abnormally counts as one that found nothing.
template <class F>
std::vector<std::string> found_or_nothing(F&& search) {
  // An exception of any type becomes an empty list, so the task still answers with a result whose
  // exit code is 0.
  try {
    return search();
  } catch (...) {
    return {};
  }
}

}  // namespace

asio::awaitable<void> handle_grep(std::shared_ptr<RunnerState> state, Link link, json request) {
  // Awaited before project_root, so whatever it changes in the state is seen by the lookup below.
  co_await adopt_task_root(state, request);
  const std::string task_id = task_id_of(request);
  const std::string pattern = text(request, "pattern");
  // A missing or non-string path searches from ".".
  const std::string path = opt_text(request, "path").value_or(".");
  const std::string flags = text(request, "flags");
  auto root = co_await project_root(state);
  auto resolved = resolve_task_path(root, path);
  // A path that does not resolve ends the task with an error result sent through the outbox; a
  // pattern that fails to compile does the same below.
  if (!resolved) {
    json failure = error_result(task_id, resolved.error());
    co_await send_result(state, link, std::move(failure));
    co_return;
  }
  auto compiled = GrepPattern::compile(pattern, flags);
  if (!compiled) {
    json failure = error_result(task_id, compiled.error());
    co_await send_result(state, link, std::move(failure));
    co_return;
  }
  // The compiled pattern is shared so that the job handed to run_blocking holds its own reference,
  // next to a copy of the resolved path.
  auto expression = std::make_shared<GrepPattern>(std::move(*compiled));
  // Everything is captured by value, since the job runs through run_blocking while this coroutine
  // waits.
  auto job = [where = *resolved, expression] {
    return found_or_nothing([&] { return grep_search(where.full, where.base, *expression); });
  };
  auto lines = co_await run_blocking(std::move(job));
  audit("grep.done", task_id, pattern);
  // Matches go out as stdout with exit code 0, whether or not anything was found.
  json result = task_result(task_id, join_lines(lines), "", 0);
  co_await send_result(state, link, std::move(result));
}

asio::awaitable<void> handle_glob(std::shared_ptr<RunnerState> state, Link link, json request) {
  co_await adopt_task_root(state, request);
  const std::string task_id = task_id_of(request);
  const std::string pattern = text(request, "pattern");
  const std::string path = opt_text(request, "path").value_or(".");
  auto root = co_await project_root(state);
  auto resolved = resolve_task_path(root, path);
  if (!resolved) {
    json failure = error_result(task_id, resolved.error());
    co_await send_result(state, link, std::move(failure));
    co_return;
  }
  // The pattern is copied into the job for the same reason as in handle_grep.
  auto job = [where = *resolved, pattern] {
    return found_or_nothing([&] { return glob_search(where.full, pattern, where.base); });
  };
  auto lines = co_await run_blocking(std::move(job));
  audit("glob.done", task_id, pattern);
  json result = task_result(task_id, join_lines(lines), "", 0);
  co_await send_result(state, link, std::move(result));
}

}  // namespace hx::runner
